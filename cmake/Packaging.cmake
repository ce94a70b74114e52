# Installation layout and the Debian package.
#
#   <prefix>/bin/quorvel
#   <prefix>/share/quorvel/{packs,models,webapp}/   (installed by the owning directories / here)
#   <prefix>/share/quorvel/desktop.toml             the desktop distribution configuration
#   <prefix>/share/applications/quorvel.desktop     desktop entry (also the quorvel:// handler)
#   <prefix>/share/icons/hicolor/scalable/apps/quorvel.svg
#
# `cpack -G DEB` in the build tree (or the target package_deb) writes quorvel_<version>_amd64.deb.
# The program finds its data relative to its own location (core/install_paths.h), so the
# package works from /usr and from a root extracted with `dpkg -x`.
include(GNUInstallDirs)

# Installing never rebuilds everything first: the package holds the program and its data only,
# and package_deb depends on exactly those.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

configure_file(${PROJECT_SOURCE_DIR}/packaging/desktop.toml ${QUORVEL_SHARE_DIR}/desktop.toml COPYONLY)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${QUORVEL_SHARE_DIR}/webapp DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop.toml DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/webapp/static/favicon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME quorvel.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <dev@quorvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline de-identification of legal documents")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorvel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Offline de-identification of legal documents\n Finds names, companies, addresses, dates, identifiers and contact data in DOCX,\n XLSX, PDF, HTML, RTF, text, Markdown and CSV documents and replaces them by\n session-stable tokens. Everything runs on the local machine.")
# Shared libraries are found by dpkg-shlibdeps; programs run as child processes are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr, tesseract-ocr-eng, tesseract-ocr-rus")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec | sudo")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)

add_custom_target(package_deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Building the Debian package in ${PROJECT_BINARY_DIR}"
  VERBATIM)
add_dependencies(package_deb quorvel quorvel_webapp_assets)

# The package installed into a scratch root with dpkg -x, run from there.
if(QUORVEL_BUILD_TESTS)
  add_test(NAME debian_package
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/deb_package_test.sh ${PROJECT_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300)
endif()
