# tools/check-pe.sh's refusal of test switches in a release, over copies of
# this build's libraries in build folders of the script's own. The check
# reads i686 images only.
if(NOT ZEQ_ARCH STREQUAL "i686" OR NOT TARGET zeqnetbase_standin OR NOT TARGET zeqp2sp_standin)
  return()
endif()
add_test(NAME ${ZEQ_ARCH}.tools.CheckPeRefusesTestSwitchesInARelease
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_pe_test.sh ${PROJECT_BINARY_DIR}/check-pe-test
          $<TARGET_FILE:zeqnetbase_standin> $<TARGET_FILE:zeqp2sp_standin>)
set_tests_properties(${ZEQ_ARCH}.tools.CheckPeRefusesTestSwitchesInARelease PROPERTIES
  TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};tools")
