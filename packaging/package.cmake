# The Debian package (scripts/package): CPack's DEB generator over the project's install rules,
# with the man page made from --help, the package's changelog and copyright, and Depends computed
# from the shared libraries the installed files link.
include(GNUInstallDirs)

find_program(MOVRA_HELP2MAN help2man REQUIRED)
find_program(MOVRA_GZIP gzip REQUIRED)

set(package_dir ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/movra-studio)

# The man page is the program's own --help and --version, laid out by help2man, with the files it
# uses from movra-studio.h2m. help2man makes a section only of headings it knows, so the help's
# "Exit status:" is renamed into its custom-section form on the way.
file(GENERATE OUTPUT ${package_dir}/help-for-man/movra-studio
     CONTENT "#!/bin/sh\n'$<TARGET_FILE:movra-studio>' \"$@\" | sed 's/^Exit status:$/*Exit status*/'\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/movra-studio.h2m.in ${package_dir}/movra-studio.h2m @ONLY)
add_custom_command(
  OUTPUT ${package_dir}/movra-studio.1.gz
  COMMAND ${MOVRA_HELP2MAN} --no-info --section=1 --name=${PROJECT_DESCRIPTION}
          --include=${package_dir}/movra-studio.h2m
          --output=${package_dir}/movra-studio.1 ${package_dir}/help-for-man/movra-studio
  COMMAND ${MOVRA_GZIP} -9nf ${package_dir}/movra-studio.1
  DEPENDS movra-studio ${package_dir}/movra-studio.h2m
  COMMENT "Making the man page from movra-studio --help"
  VERBATIM)
add_custom_target(movra_man_page ALL DEPENDS ${package_dir}/movra-studio.1.gz)
install(FILES ${package_dir}/movra-studio.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A native package's changelog, dated by SOURCE_DATE_EPOCH when it is set, so a rebuild is the same.
string(TIMESTAMP MOVRA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MOVRA_PACKAGE_MAINTAINER "Movra Studio maintainers <maintainers@movra-studio.org>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${package_dir}/changelog @ONLY)
add_custom_command(
  OUTPUT ${package_dir}/changelog.gz
  COMMAND ${MOVRA_GZIP} -9nc ${package_dir}/changelog > ${package_dir}/changelog.gz
  DEPENDS ${package_dir}/changelog
  VERBATIM)
add_custom_target(movra_changelog ALL DEPENDS ${package_dir}/changelog.gz)
install(FILES ${package_dir}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME movra-studio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MOVRA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # movra-studio_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MOVRA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bluez)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
