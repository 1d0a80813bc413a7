# The release's tools, run by the i686 build (the release is 32-bit):
#   - tools/check-pe.sh's refusal of test switches in a release, over
#     copies of this build's libraries in build folders of the script's own;
#   - the release's times from the commit (tools/source-date.sh and
#     cmake/ZeqReproducible.cmake): a release build of the script's own.
if(NOT ZEQ_ARCH STREQUAL "i686" OR NOT TARGET zeqnetbase_standin OR NOT TARGET zeqp2sp_standin)
  return()
endif()
add_test(NAME ${ZEQ_ARCH}.tools.CheckPeRefusesTestSwitchesInARelease
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_pe_test.sh ${PROJECT_BINARY_DIR}/check-pe-test
          $<TARGET_FILE:zeqnetbase_standin> $<TARGET_FILE:zeqp2sp_standin>)
set_tests_properties(${ZEQ_ARCH}.tools.CheckPeRefusesTestSwitchesInARelease PROPERTIES
  TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};tools")

add_test(NAME ${ZEQ_ARCH}.tools.AReleaseWritesTheCommitsTimeEverywhere
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/release_times_test.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/release-times-test ${CMAKE_TOOLCHAIN_FILE} ${ZEQ_DEPS_DIR} ${ZEQ_KEYS_DIR})
# A configure and a build of its own count for two of the session's jobs.
set_tests_properties(${ZEQ_ARCH}.tools.AReleaseWritesTheCommitsTimeEverywhere PROPERTIES
  TIMEOUT ${ZEQ_TEST_TIMEOUT} COST 100 PROCESSORS 2 SKIP_RETURN_CODE 77 LABELS "${ZEQ_ARCH};tools")
# A CI clone is a git checkout: a skip there is a failure.
zeq_must_run(${ZEQ_ARCH}.tools.AReleaseWritesTheCommitsTimeEverywhere)
