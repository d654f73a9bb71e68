# Installation. Only the relrules binary and its manual page are installed; the library stays internal (linked statically).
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
