# The loopback management console as a CTest fixture "console_host":
# console_host.start brings tests/hosts/consolehost.py up on its one port
# (ZEQ_CONSOLE_HOST_PORT, https and http, 127.0.0.1 and 127.0.0.2) with the
# test CA's "localhost" certificate and the console keys of
# fixtures/console/keys.json; console_host.stop ends it.
#   zeq_use_console_host(<test>...)  makes the tests need the running host
#                                    and gives them ZEQ_CONSOLE_* (below)
# Its request log: ZEQ_CONSOLE_HOST_DIR/requests.log.
include_guard(GLOBAL)
if(NOT ZEQ_BUILD_TESTS)
  return()
endif()
set(ZEQ_CONSOLE_HOST_DIR "${PROJECT_BINARY_DIR}/consolehost")
file(MAKE_DIRECTORY "${ZEQ_CONSOLE_HOST_DIR}")
set(_host ${CMAKE_CURRENT_LIST_DIR}/consolehost.py)
set(_pid ${ZEQ_CONSOLE_HOST_DIR}/consolehost.pid)
add_test(NAME console_host.start COMMAND ${Python3_EXECUTABLE} ${_host} start --pid-file ${_pid}
  --port ${ZEQ_CONSOLE_HOST_PORT} --cert ${ZEQ_TEST_CA_DIR}/localhost.pem --key ${ZEQ_TEST_CA_DIR}/localhost.key
  --keys ${ZEQ_CONSOLE_KEYS_JSON} --log ${ZEQ_CONSOLE_HOST_DIR}/requests.log)
add_test(NAME console_host.stop COMMAND ${Python3_EXECUTABLE} ${_host} stop --pid-file ${_pid})
set_tests_properties(console_host.start PROPERTIES FIXTURES_SETUP console_host TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};hosts")
set_tests_properties(console_host.stop PROPERTIES FIXTURES_CLEANUP console_host TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};hosts")

# The reply decoder's table (console_crypto.py reply_table): rows of a reply
# text, whether the client's decoder accepts it and the "data" it holds.
set(ZEQ_CONSOLE_REPLIES_JSON "${PROJECT_BINARY_DIR}/fixtures/console/replies.json")
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/console_crypto.py replies
          --keys ${ZEQ_CONSOLE_KEYS_JSON} --out ${ZEQ_CONSOLE_REPLIES_JSON}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "The console reply table could not be written: ${_err}")
endif()

# Wine-side paths: tools/with-wine.sh maps X: to the folder of the build folders.
set(ZEQ_CONSOLE_REPLIES_WINE "${ZEQ_WINE_BUILD_DIR}\\fixtures\\console\\replies.json")
set(ZEQ_CONSOLE_HOST_ENVIRONMENT
  "ZEQ_CONSOLE_HOST_PORT=${ZEQ_CONSOLE_HOST_PORT}"
  "ZEQ_TEST_CA_FILE=${ZEQ_TEST_CA_FILE_WINE}"
  "ZEQ_CONSOLE_HOST_LOG=${ZEQ_WINE_BUILD_DIR}\\consolehost\\requests.log"
  "ZEQ_CONSOLE_KEYS=${ZEQ_WINE_BUILD_DIR}\\fixtures\\console\\keys.json"
  "ZEQ_CONSOLE_REPLIES=${ZEQ_CONSOLE_REPLIES_WINE}")

function(zeq_use_console_host)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED console_host)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${ZEQ_CONSOLE_HOST_ENVIRONMENT}")
endfunction()

# The host's own behaviours and its ciphers against openssl, from this
# machine's side.
add_test(NAME console_host.selftest COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/consolehost_test.py)
set_tests_properties(console_host.selftest PROPERTIES FIXTURES_REQUIRED console_host TIMEOUT ${ZEQ_TEST_TIMEOUT}
  LABELS "${ZEQ_ARCH};hosts"
  ENVIRONMENT "ZEQ_CONSOLE_HOST_PORT=${ZEQ_CONSOLE_HOST_PORT};ZEQ_TEST_CA_DIR=${ZEQ_TEST_CA_DIR};ZEQ_CONSOLE_KEYS_JSON=${ZEQ_CONSOLE_KEYS_JSON};ZEQ_KEYS_DIR=${ZEQ_KEYS_DIR};ZEQ_OPENSSL=${ZEQ_OPENSSL};ZEQ_CONSOLE_HOST_DIR=${ZEQ_CONSOLE_HOST_DIR}")

# The control client for tests under Wine (tests/support/console_host_client.h).
add_library(zeq_console_host_client STATIC ${PROJECT_SOURCE_DIR}/tests/support/console_host_client.cpp)
target_include_directories(zeq_console_host_client PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zeq_console_host_client PUBLIC ws2_32)

# The client against the host, and the compiled-in console records against
# the host's private halves.
zeq_test(console_host_client_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/support/console_host_client_test.cpp ${ZEQ_CONSOLE_CONFIG_SOURCE}
  DEPS zeq_console_host_client zeq_trust ${ZEQ_JSONCPP_LIBRARY})
target_include_directories(console_host_client_tests PRIVATE ${ZEQ_GENERATED_DIR} ${ZEQ_JSONCPP_INCLUDE_DIR})
get_property(_ch_tests DIRECTORY PROPERTY TESTS)
list(FILTER _ch_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.ConsoleHostClient\\.")
zeq_use_console_host(${_ch_tests})
