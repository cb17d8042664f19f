# SPDX-License-Identifier: MIT
# The hardening flags of Debian (dpkg-buildflags with hardening=+all): a stack protector, checked
# format strings, fortified libc calls, position-independent executables and a read-only
# relocation table bound at start-up; and, where the compiler has them, the stack clash
# protection and the control-flow protection that newer dpkg adds to them. (Debian 12's C library
# start files carry no control-flow protection mark, so programs linked there do not get the
# mark whatever their own objects say; packaging/check_packages.sh says why it does not ask.) The program parses image files and device answers and may
# run as root where no udev rule is installed; the flags cost nothing measurable.
#
# _FORTIFY_SOURCE needs optimisation, so only the optimised configurations get it; the sanitizer
# builds (unoptimised, and with their own checks of every access) leave it out.
include(CheckPIESupported)
include(CheckCXXCompilerFlag)
check_pie_supported(LANGUAGES C CXX)

if(UAFW_HARDEN)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "uafw_has${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  if(NOT UAFW_SANITIZE AND NOT UAFW_TSAN AND NOT UAFW_FUZZ)
    add_compile_definitions(
      $<$<AND:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<COMPILE_LANGUAGE:C,CXX>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
