# Run by cpack on the staged files before they are packed: adds the copyright
# file and the changelog under /usr/share/doc, and compresses the changelog
# and the manual pages as Debian's policy asks (gzip -9n: no name, no time,
# so that the package is the same from one build to the next).
find_program(GZIP gzip REQUIRED)
set(usr ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${usr}/${CPACK_DORVAN_DOC_DIR})
file(COPY ${CPACK_DORVAN_DEBIAN_FILES}/copyright ${CPACK_DORVAN_DEBIAN_FILES}/changelog
     DESTINATION ${doc} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB pages ${usr}/${CPACK_DORVAN_MAN_DIR}/man*/*)
foreach(file ${doc}/changelog ${pages})
  execute_process(COMMAND ${GZIP} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
