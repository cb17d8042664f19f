# SPDX-License-Identifier: MIT
# Gives every program of the sanitizer builds what their sanitizer needs (cmake/sanitize/*.cpp),
# however it is started: by CTest, by another test or by hand. AddressSanitizer: the leak-check
# suppressions of the libraries the program uses.
function(uafw_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    uafw_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(UAFW_SANITIZE)
  uafw_collect_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitize/libusb_exit_leaks.cpp)
  endforeach()
endif()

if(UAFW_TSAN)
  # pthread_mutex_clocklock through pthread_mutex_timedlock, which ThreadSanitizer intercepts.
  uafw_collect_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(program IN LISTS programs)
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitize/tsan_clocklock.cpp)
  endforeach()
endif()
