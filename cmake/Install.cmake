# Install and packaging: the program, the udev rule that gives users access to the maker's
# devices, and the README; `cpack -G DEB` (or tools/package) turns them into a Debian package
# whose maintainer scripts reload udev.
include(GNUInstallDirs)

install(TARGETS uafwtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window module, where the program looks for it: ../lib/uafwtool below the program.
install(TARGETS uafw_window LIBRARY DESTINATION lib/uafwtool)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
")

# The Debian package.
set(CPACK_PACKAGE_NAME uafwtool)
set(CPACK_PACKAGE_VENDOR "Tavenic")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "USB Audio FW Update Tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Downloads firmware into USB audio codec chips and reads, verifies and erases their SPI flash, I2C EEPROM or OTP memory, from the command line of a production line. Includes the udev rule that lets plain users reach the devices.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "uafwtool maintainers <uafwtool@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpq5: the client library a station loads when its history is a line's PostgreSQL server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, libpq5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(UAFW_BUILD_TESTS)
  # Installs into scratch roots (cmake --install and the Debian package) and runs the installed
  # program against a virtual chip.
  add_test(NAME Packaging.InstallAndPackageRunTheInstalledProgram
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/install_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(Packaging.InstallAndPackageRunTheInstalledProgram PROPERTIES TIMEOUT 300)
endif()
