# debian-docs.cmake: run by CPack on the staged files of the Debian
# package before it is built. Adds what Debian asks of every package
# and a plain install does not need: the copyright file, a changelog,
# and the manual page compressed. Sets the time that CPack gives the
# archives and their files to the build's date, unless SOURCE_DATE_EPOCH
# names one, so that two builds of one commit give the same package.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TOSSUP_EPOCH})
endif()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(package_version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

file(MAKE_DIRECTORY ${doc})
file(READ ${CPACK_RESOURCE_FILE_LICENSE} license)
file(WRITE ${doc}/copyright
    "tossup\n\nFiles: *\nLicense: ISC\n\n${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in
    ${doc}/changelog.Debian @ONLY)

# -n keeps the time stamp out, so the package is the same on every build.
foreach(file ${doc}/changelog.Debian ${root}/share/man/man1/tossup.1)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
