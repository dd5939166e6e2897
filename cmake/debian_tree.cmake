# Run by CPack on the staged tree of the Debian package, before it is packed:
# manual pages are kept compressed, as are documents in /usr/share/doc larger
# than 4 kB (gzip -9n: no name or time stamp, so the result is reproducible).
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(compress_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

file(GLOB manual_pages "${root}/share/man/man*/*")
foreach(page IN LISTS manual_pages)
  if(NOT page MATCHES "\\.gz$")
    compress_in_place("${page}")
  endif()
endforeach()

# Debian names the licence of a package's files copyright.
set(docdir "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(RENAME "${docdir}/LICENSE" "${docdir}/copyright")

file(GLOB documents "${root}/share/doc/*/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "(\\.gz|/copyright)$")
    compress_in_place("${document}")
  endif()
endforeach()

# A native Debian package carries its changelog, in Debian's format.
set(changelog "${root}/share/doc/${CPACK_PACKAGE_NAME}/changelog")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${changelog}"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
compress_in_place("${changelog}")
