# The Debian package of the kit, molvar-kit_<version>_<arch>.deb, made by CPack from a built tree:
#
#     cmake --build build --target package        (or scripts/make-package.sh)
#
# CPack's DEB generator runs dpkg-shlibdeps on every program, so Depends holds what the programs' libraries need
# (Qt 6 with its platform and multimedia plugins, unixODBC, libsodium, zlib, ...). Named by hand is only what the
# programs open at run time by name, which no library link tells dpkg-shlibdeps: the ODBC driver "FreeTDS" that the
# kit asks unixODBC for (tdsodbc), libcurl.so.4, loaded on the first FTP or HTTP transfer (libcurl4; 7.85.0
# brought CURLOPT_PROTOCOLS_STR, the newest option the kit sets), and libcrypto.so.3, loaded on the first check of a
# SQL Server's certificate (libssl3).
#
# The package takes the layout of a plain installation (cmake --install) into /usr/lib/molvar-kit, the package's own
# program folder, unchanged, so both programs, verinfo and the sound module still find each other beside
# themselves; MolvarPackageLayout.cmake then puts what Debian wants elsewhere into place: links on PATH, manual
# pages, the desktop entry and icon, the copyright file and changelog, the lintian overrides, and the marker file
# that tells the programs that the package manager owns them (TSystem::PackageMarker).
set(MOLVAR_PACKAGE_NAME molvar-kit)
set(MOLVAR_PACKAGE_PROGRAMS lib/${MOLVAR_PACKAGE_NAME}) # below /usr
set(MOLVAR_PACKAGE_MAINTAINER "Zavik Molvar <molvar@zavik.nl>")
string(TIMESTAMP MOLVAR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/MolvarPackageLayout.cmake.in ${PROJECT_BINARY_DIR}/MolvarPackageLayout.cmake
               @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${MOLVAR_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zavik)
set(CPACK_PACKAGE_CONTACT ${MOLVAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MOLVAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQL Server configuration tool of Zavik Molvar sites")
# The long description; CPack puts the summary above it and indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "MolvarSQL prepares the SQL Server database of a Zavik Molvar site: it tests
the connection, creates, attaches and detaches the database, fetches and runs
the signed SQL scripts of the script server and checks for new releases.

molvar-admin runs the same commands without a window, over SSH, from cron or
from Ansible. molvar-release is the publisher's tool for signed updates.")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tdsodbc, libcurl4 (>= 7.85.0), libssl3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The layout script installs the build itself; CPack's own install of the project is not used.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/MolvarPackageLayout.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
