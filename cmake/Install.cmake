# SPDX-License-Identifier: MIT
# Install and packaging. Two components, one Debian package each:
#   cli  -> uafwtool      the program, the udev rule that gives users access to the maker's
#                         devices, the manual page, the README; no Qt (a command-line run never
#                         loads it)
#   gui  -> uafwtool-gui  the window module, a desktop entry and an icon; depends on uafwtool
#                         and, through the module, on Qt
# `cpack -G DEB` (or tools/package) builds both; `cmake --install` installs both.
include(GNUInstallDirs)

set(UAFW_PACKAGE_MAINTAINER "uafwtool developers <uafwtool-devel@tavenic.example>" CACHE STRING
    "Maintainer of the Debian packages (name <address>), also the copyright file's contact")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(uafw_pkg ${UAFW_PACKAGE_FILES})
set(uafw_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc)

# strip_install_sections(COMPONENT FILE): a stripped install (cpack, `cmake --install --strip`)
# also drops the compiler's .comment section, as Debian's dh_strip does.
function(uafw_strip_comment component file)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"objcopy failed on ${file}\")
      endif()
    endif()" COMPONENT ${component})
endfunction()

# The copyright file (machine-readable format) and the Debian changelog made from CHANGELOG.md,
# both when the build is configured (again whenever CHANGELOG.md changes): a CHANGELOG.md without
# a section for the project's version stops the configure.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${uafw_pkg}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md
             ${CMAKE_SOURCE_DIR}/packaging/debian-changelog)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/debian-changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md uafwtool
          ${PROJECT_VERSION} "${UAFW_PACKAGE_MAINTAINER}" ${uafw_pkg}/changelog.gz
  RESULT_VARIABLE uafw_changelog_status)
if(NOT uafw_changelog_status EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md cannot be turned into the Debian changelog (see above)")
endif()

# The manual page, written each time the program is linked (cmake/ManPage.cmake).
if(HELP2MAN)
  install(FILES ${uafw_pkg}/uafwtool.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()

# The command-line package.
install(TARGETS uafwtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
uafw_strip_comment(cli ${CMAKE_INSTALL_BINDIR}/uafwtool)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${uafw_pkg}/copyright ${uafw_pkg}/changelog.gz
        DESTINATION ${uafw_docdir}/uafwtool COMPONENT cli)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/uafwtool.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uafwtool COMPONENT cli)

# The udev rule goes where udev reads it: below the prefix for a system install (/usr, as the
# package does), in /etc/udev/rules.d for a local install (/usr/local or any other prefix, which
# udev does not read). The choice is made when installing, so that `--prefix` counts; a
# non-empty UAFW_UDEV_RULES_DIR sets the directory instead.
set(UAFW_UDEV_RULES_DIR "" CACHE PATH
    "Directory for the udev rule (empty: PREFIX/lib/udev/rules.d for /usr, else /etc/udev/rules.d)")
set(uafw_rule ${CMAKE_SOURCE_DIR}/packaging/udev/70-uafwtool.rules)
install(CODE "
  set(uafw_rules_dir \"${UAFW_UDEV_RULES_DIR}\")
  if(uafw_rules_dir STREQUAL \"\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"^(.*/)?usr/?$\")
      set(uafw_rules_dir \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\")
    else()
      set(uafw_rules_dir \"/etc/udev/rules.d\")
    endif()
  elseif(NOT IS_ABSOLUTE \"\${uafw_rules_dir}\")
    set(uafw_rules_dir \"\${CMAKE_INSTALL_PREFIX}/\${uafw_rules_dir}\")
  endif()
  file(INSTALL DESTINATION \"\${uafw_rules_dir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${uafw_rule}\")
" COMPONENT cli)

# The window package: the module, where the program looks for it (../lib/uafwtool below the
# program), a desktop entry whose StartupWMClass is the window's class, and its icon.
if(UAFW_WITH_WINDOW)
  install(TARGETS uafw_window LIBRARY DESTINATION lib/uafwtool COMPONENT gui)
  uafw_strip_comment(gui lib/uafwtool/uafw-window.so)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/uafwtool.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/uafwtool.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT gui)
  install(FILES ${uafw_pkg}/copyright ${uafw_pkg}/changelog.gz
          DESTINATION ${uafw_docdir}/uafwtool-gui COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/uafwtool-gui.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uafwtool-gui
          COMPONENT gui)
endif()

# The Debian packages.
set(CPACK_PACKAGE_NAME uafwtool)
set(CPACK_PACKAGE_VENDOR "Tavenic")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UAFW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(UAFW_WITH_WINDOW)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UAFW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME uafwtool)
# libpq5: the client library a station loads when its history is a line's PostgreSQL server.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "udev, libpq5")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS uafwtool-gui)
set(CPACK_DEBIAN_CLI_DESCRIPTION "USB Audio FW Update Tool for USB audio codec chips
Downloads firmware into USB audio codec chips and reads, verifies and erases
their SPI flash, I2C EEPROM or OTP memory, from the command line of a
production line; a programming station works on many chips at once.
This package holds the command-line program, its manual page and the udev
rule that lets plain users reach the devices. The window is in uafwtool-gui.")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME uafwtool-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "uafwtool (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_DESCRIPTION "USB Audio FW Update Tool for USB audio codec chips (window)
The operator's window of uafwtool: downloads firmware into a USB audio codec
chip when Start is pressed and shows the verdict, PASS or FAIL. It opens
when uafwtool runs without arguments. This package holds the window module
(Qt 6 Widgets), a desktop entry and an icon.")
# CPack's own library scan would give the module's package maintainer scripts that call ldconfig
# (it does so for any shared object below /usr/lib), which a module loaded by path does not need;
# the library dependencies of the module are found with dpkg-shlibdeps when cpack runs instead.
set(CPACK_DEBIAN_GUI_PACKAGE_SHLIBDEPS OFF)
if(UAFW_WITH_WINDOW)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake CONTENT "
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(uafw_dir \"${CMAKE_BINARY_DIR}/_CPack_Packages/uafw-shlibdeps\")
  file(MAKE_DIRECTORY \"\${uafw_dir}/debian\")
  file(WRITE \"\${uafw_dir}/debian/control\" \"\")
  execute_process(COMMAND dpkg-shlibdeps -O \"-e$<TARGET_FILE:uafw_window>\"
                  WORKING_DIRECTORY \"\${uafw_dir}\" OUTPUT_VARIABLE uafw_out
                  ERROR_VARIABLE uafw_err RESULT_VARIABLE uafw_rc)
  if(NOT uafw_rc EQUAL 0 OR NOT uafw_out MATCHES \"shlibs:Depends=([^\\n]*)\")
    message(FATAL_ERROR \"dpkg-shlibdeps failed on the window module: \${uafw_err}\")
  endif()
  set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS \"uafwtool (= ${PROJECT_VERSION}), \${CMAKE_MATCH_1}\")
endif()
")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
endif()
include(CPack)

if(UAFW_BUILD_TESTS)
  # Installs into scratch roots (cmake --install and the Debian packages) and runs the installed
  # program against a virtual chip.
  add_test(NAME Packaging.InstallAndPackageRunTheInstalledProgram
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Packaging.InstallAndPackageRunTheInstalledProgram PROPERTIES TIMEOUT 300)
  if(HELP2MAN)
    # Every line of --help is in the manual page.
    add_test(NAME Packaging.ManualPageHoldsTheHelpText
             COMMAND ${CMAKE_SOURCE_DIR}/packaging/manpage_test.sh $<TARGET_FILE:uafwtool>
                     ${UAFW_MANPAGE})
  endif()
  # tools/spdx-headers on a scratch tree: the line lands where it belongs, once.
  add_test(NAME Packaging.SpdxHeadersAddsTheLicenceLineOnce
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/spdx_headers_test.sh)
  if(UAFW_CHECK_SPDX)
    # Every source file carries its licence line (tools/spdx-headers adds the missing ones).
    add_test(NAME Packaging.SourceFilesCarryTheLicenceLine
             COMMAND ${CMAKE_SOURCE_DIR}/tools/spdx-headers --check ${CMAKE_SOURCE_DIR})
  endif()
endif()
