# A release configured with the maker's platform binaries takes them
# (cmake/ZeqPlatformBinaries.cmake): a script configures a release build of
# its own and builds one cabinet there. The release deliverable is 32-bit,
# so the i686 test build runs it, with its own built network library.
if(NOT ZEQ_ARCH STREQUAL "i686" OR NOT TARGET zeqnetbase_standin)
  return()
endif()
add_test(NAME ${ZEQ_ARCH}.PlatformBinaries.ReleaseTakesTheFolderAndRefusesNonPe32
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/platform_binaries_test.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/platform-binaries-test ${CMAKE_TOOLCHAIN_FILE} ${ZEQ_DEPS_DIR} ${ZEQ_KEYS_DIR}
          $<TARGET_FILE:zeqnetbase_standin>)
# A configure and a build of its own count for two of the session's jobs.
set_tests_properties(${ZEQ_ARCH}.PlatformBinaries.ReleaseTakesTheFolderAndRefusesNonPe32 PROPERTIES
  TIMEOUT ${ZEQ_TEST_TIMEOUT} COST 150 PROCESSORS 2 LABELS ${ZEQ_ARCH})
