# Debian packages, one per install component:
#   libulxreader1       the library and the udev rule
#   libulxreader-dev    header, pkg-config file, CMake package, development link
#   ulxreader-tools     console, command-line tool, simulator
#   python3-ulxreader   the Python package
# Dependencies on system libraries come from dpkg-shlibdeps. The programs and
# the Python package load the library at run time, which shlibdeps can't see,
# so that one dependency is stated.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ulxreader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ULXReader developers <ulxreader@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader access library for reader modules on serial ports and USB HID")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_COMPONENTS_ALL runtime dev tools python)

set(ulx_exact "libulxreader1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libulxreader1)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Reader access library\n Lists the ports a reader module may sit on (serial ports and USB HID\n readers), opens one, sends a command frame and returns the checked reply.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libulxreader-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ulx_exact}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Reader access library - development files\n The C header, a pkg-config file and a CMake package (ULXReader::ULXReader).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ulxreader-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ulx_exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Reader test console, command-line tool and simulated reader\n ULXReaderAPP, ulxreader and ulxreader-sim.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ulxreader)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${ulx_exact}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "Reader access library - Python 3 package\n import ulxreader: ports(), open() in a with block, execute().")

include(CPack)
