# Installation and the Debian package. Only the relrules binary and its
# manual page are installed; the library stays internal (linked statically).
include(GNUInstallDirs)

# The manual page: written by hand in doc/relrules.1.in, given the version
# here, and compressed for installation.
set(RELRULES_MANPAGE ${PROJECT_BINARY_DIR}/doc/relrules.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/relrules.1.in ${RELRULES_MANPAGE} @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${RELRULES_MANPAGE}.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -k -f relrules.1
  DEPENDS ${RELRULES_MANPAGE}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${RELRULES_MANPAGE}.gz)

install(TARGETS relrules RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${RELRULES_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cpack -G DEB` (or `make package`) builds relrules_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relrules)
set(CPACK_PACKAGE_VENDOR "relrules developers")
set(CPACK_PACKAGE_CONTACT "relrules developers <relrules@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "evaluate selection, projection and join rules over relations in a text file")
set(CPACK_PACKAGE_DESCRIPTION
    "relrules reads rules and relations from a database file, evaluates each
rule once, in file order, by selection, projection and natural join, and
writes every relation, read and derived, to an output file. Each rule and
the diagnostic lines of its evaluation are echoed on standard output.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies (libc, libstdc++) come from dpkg-shlibdeps (dpkg-dev).
find_program(RELRULES_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RELRULES_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): the .deb gets no Depends field")
endif()
include(CPack)
