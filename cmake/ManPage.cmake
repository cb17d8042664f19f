# SPDX-License-Identifier: MIT
# The manual page: help2man turns the built program's --help and --version into uafwtool(1),
# with the sections --help does not carry (description, files) from packaging/uafwtool.h2m. It is
# written each time the program is linked, so the page cannot say other than --help, and
# building the program is enough to install it (cmake/Install.cmake). Included where the program
# is defined (app/).
set(UAFW_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files CACHE INTERNAL
    "Files of the packages made while building")
set(UAFW_MANPAGE ${UAFW_PACKAGE_FILES}/uafwtool.1 CACHE INTERNAL "The manual page")
find_program(HELP2MAN help2man)
if(HELP2MAN)
  add_custom_command(
    TARGET uafwtool POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UAFW_PACKAGE_FILES}
    COMMAND ${CMAKE_COMMAND} -E env UAFW_RESULT_DIR=${UAFW_PACKAGE_FILES} ${HELP2MAN} --no-info
            --include=${CMAKE_SOURCE_DIR}/packaging/uafwtool.h2m --output=${UAFW_MANPAGE}
            $<TARGET_FILE:uafwtool>
    COMMAND sh -c "gzip -9n < '${UAFW_MANPAGE}' > '${UAFW_MANPAGE}.gz'"
    COMMENT "Writing the manual page uafwtool(1) from uafwtool --help" VERBATIM)
  # The include file counts among the program's inputs, so a change to it writes the page again.
  set_property(TARGET uafwtool APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_SOURCE_DIR}/packaging/uafwtool.h2m)
else()
  message(STATUS "help2man not found (tools/deps installs it): no manual page")
endif()
