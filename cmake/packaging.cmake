# What the packages hold, and CPack's settings for them: a Debian package on
# Linux, a zip on Windows (the installer is made from the same files by
# scripts/package.sh). The version is the project's, as everywhere else.
#
# Linux: the program keeps the layout it expects (its folders beside its real
# location) under /opt/norvsvc/, /usr/sbin/norvsvc links to it, and the rest
# goes where Debian wants it. Windows: one folder, the executable with its
# services folder beside it.

set(NORV_PACKAGE_MAINTAINER "Norvsvc developers <norvsvc@example.org>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
set(NORV_PACKAGE_SUMMARY "Service supervisor: starts sub-services level by level and keeps them alive")
set(NORV_GENERATED_PACKAGE ${CMAKE_BINARY_DIR}/generated/package)
file(MAKE_DIRECTORY ${NORV_GENERATED_PACKAGE})
# For the scripts that name and check the packages.
file(CONFIGURE OUTPUT ${NORV_GENERATED_PACKAGE}/version CONTENT "${NORV_VERSION_TEXT}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/docs/norvsvc.8)

# Files a package carries compressed as Debian wants them: gzip -9, without
# name or time stamp, so that the same sources give the same package.
function(norv_gzip source target)
  file(COPY_FILE ${source} ${target} ONLY_IF_DIFFERENT)
  execute_process(COMMAND gzip -9nf ${target} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${target} failed")
  endif()
endfunction()

set(NORV_EXAMPLES_PATTERN FILES_MATCHING PATTERN "*.service")

if(WIN32)
  install(TARGETS norvsvc RUNTIME DESTINATION .)
  install(DIRECTORY DESTINATION services)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/README.md
          DESTINATION .)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/services/ DESTINATION examples ${NORV_EXAMPLES_PATTERN})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)

  # The installer's source: the same files, listed from the same folders.
  function(norv_wxs_files variable folder pattern prefix)
    file(GLOB files RELATIVE ${folder} ${folder}/${pattern})
    list(SORT files)
    set(lines "")
    foreach(name ${files})
      string(MAKE_C_IDENTIFIER "${prefix}_${name}" id)
      string(APPEND lines "              <File Id=\"${id}\" Name=\"${name}\" Source=\"$(var.SourceDir)/${prefix}/${name}\"/>\n")
    endforeach()
    set(${variable} "${lines}" PARENT_SCOPE)
  endfunction()
  norv_wxs_files(NORV_WXS_DOCS ${CMAKE_SOURCE_DIR}/docs "*.md" docs)
  norv_wxs_files(NORV_WXS_EXAMPLES ${CMAKE_SOURCE_DIR}/examples/services "*.service" examples)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/norvsvc.wxs.in ${NORV_GENERATED_PACKAGE}/norvsvc.wxs @ONLY)
else()
  set(NORV_DOC usr/share/doc/norvsvc)
  install(TARGETS norvsvc RUNTIME DESTINATION opt/norvsvc)
  install(DIRECTORY DESTINATION opt/norvsvc/services)
  # Absolute, as Debian wants a link from one top-level folder to another.
  file(CREATE_LINK /opt/norvsvc/norvsvc ${NORV_GENERATED_PACKAGE}/norvsvc SYMBOLIC)
  install(FILES ${NORV_GENERATED_PACKAGE}/norvsvc DESTINATION usr/sbin)

  configure_file(${CMAKE_SOURCE_DIR}/docs/norvsvc.8 ${NORV_GENERATED_PACKAGE}/norvsvc.8.in @ONLY)
  norv_gzip(${NORV_GENERATED_PACKAGE}/norvsvc.8.in ${NORV_GENERATED_PACKAGE}/norvsvc.8)
  install(FILES ${NORV_GENERATED_PACKAGE}/norvsvc.8.gz DESTINATION usr/share/man/man8)

  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/debian/changelog.sh ${CMAKE_SOURCE_DIR}/CHANGELOG.md
                          ${NORV_VERSION_TEXT} ${NORV_PACKAGE_MAINTAINER} ${NORV_GENERATED_PACKAGE}/changelog.in
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The Debian changelog cannot be made from CHANGELOG.md")
  endif()
  norv_gzip(${NORV_GENERATED_PACKAGE}/changelog.in ${NORV_GENERATED_PACKAGE}/changelog)

  # The copyright file in Debian's machine-readable form, its text the LICENSE.
  file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE NORV_LICENSE_LINES)
  set(NORV_COPYRIGHT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND NORV_COPYRIGHT "Upstream-Name: norvsvc\n\nFiles: *\nCopyright: 2026 ${NORV_COMPANY}\nLicense: Expat\n")
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE NORV_LICENSE_TEXT)
  string(REGEX REPLACE "^MIT License\n\n" "" NORV_LICENSE_TEXT "${NORV_LICENSE_TEXT}")
  string(REGEX REPLACE "\n+$" "" NORV_LICENSE_TEXT "${NORV_LICENSE_TEXT}")
  string(REPLACE "\n\n" "\n.\n" NORV_LICENSE_TEXT "${NORV_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " NORV_LICENSE_TEXT "${NORV_LICENSE_TEXT}")
  string(APPEND NORV_COPYRIGHT " ${NORV_LICENSE_TEXT}\n")
  file(CONFIGURE OUTPUT ${NORV_GENERATED_PACKAGE}/copyright CONTENT "${NORV_COPYRIGHT}" @ONLY)

  install(FILES ${NORV_GENERATED_PACKAGE}/copyright ${NORV_GENERATED_PACKAGE}/changelog.gz
                ${CMAKE_SOURCE_DIR}/docs/configuration.md ${CMAKE_SOURCE_DIR}/docs/service.md
                ${CMAKE_SOURCE_DIR}/docs/status.md
          DESTINATION ${NORV_DOC})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/services/ DESTINATION ${NORV_DOC}/examples ${NORV_EXAMPLES_PATTERN})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION usr/share/lintian/overrides RENAME norvsvc)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORV_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME norvsvc)
set(CPACK_PACKAGE_VENDOR "${NORV_COMPANY}")
set(CPACK_PACKAGE_VERSION ${NORV_VERSION_TEXT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${NORV_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
  "Norvsvc launches the sub-services described by small JSON files, starts\n"
  "them level by level, keeps them alive, rotates their output, watches them,\n"
  "notifies people, writes state files and takes live commands. It runs in a\n"
  "console or as a systemd service, which 'norvsvc /install' registers.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_THREADS 1)
include(CPack)
