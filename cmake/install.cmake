# Installation and the Debian package.
#
# `cmake --install BUILD --prefix PREFIX` puts the program in PREFIX/bin and its
# messages file in PREFIX/share/vuxkeys, where the program looks for it beside
# its own folder, so no change to PATH is needed.
include(GNUInstallDirs)
# Installing (and packing) takes the program as `make` built it; it does not
# build the tests first when the folder has them configured.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vuxkeys RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/vux.msg DESTINATION ${CMAKE_INSTALL_DATADIR}/vuxkeys)
install(FILES ${CMAKE_BINARY_DIR}/doc/vuxkeys.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/doc/vux.key.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- Debian package (cpack -G DEB, or `make package`) ----------------------------
set(VUX_PACKAGE_CONTACT "vuxkeys developers <vuxkeys@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuxkeys)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VUX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "change the keys that invoke the VUX editor's operations")
set(CPACK_PACKAGE_DESCRIPTION
    "vuxkeys is a full-screen terminal program for users of the VUX programming
environment. It shows every operation of the VUX editor with the keys bound
to it; the user names an operation and presses its new keys, and on leaving
the program writes the key definitions file ~/vux/vux.key that the editor
reads.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) computes Depends from the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian keeps manual pages compressed; the staging tree is adjusted before it is packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_tree.cmake)
include(CPack)

# ---- Tests of what gets installed -----------------------------------------------
if(VUX_TESTS)
  add_test(NAME install_prefix
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME manual_pages_lint
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/man_lint_test.sh ${PROJECT_VERSION}
                   ${CMAKE_BINARY_DIR}/doc/vuxkeys.1 ${CMAKE_BINARY_DIR}/doc/vux.key.5)
  set_tests_properties(install_prefix manual_pages_lint PROPERTIES TIMEOUT 120)
  # Installs the package on this machine and removes it again: only as root,
  # and only when asked for (CI=true or VUX_PACKAGE_TEST=1); skipped otherwise.
  # Nothing else may run meanwhile, since the package puts vux.msg on PATH.
  if(NOT VUX_SANITIZE)
    add_test(NAME debian_package
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh ${CMAKE_BINARY_DIR}
                     ${PROJECT_VERSION})
    set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL ON TIMEOUT 300)
  endif()
endif()
