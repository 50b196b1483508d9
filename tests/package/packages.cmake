# The packages the package tests look at, made from this tree's program before
# those tests run: the Debian package on Linux; on Windows the zip and the
# installer, the zip also unpacked into a folder whose name holds spaces. The
# installer's tables are checked here, on the Linux machine where msiinfo
# runs; what it does is checked by test_package under Wine.
add_test(NAME package_make
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_test_packages.sh ${CMAKE_SYSTEM_NAME} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(package_make PROPERTIES FIXTURES_SETUP norv_packages LABELS package TIMEOUT 300)
if(WIN32)
  add_test(NAME package_msi_contents
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/msi_contents_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_msi_contents PROPERTIES FIXTURES_REQUIRED norv_packages LABELS package TIMEOUT 120)
endif()
