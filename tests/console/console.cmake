# The management-console client's tests. Fixtures in fixtures/console/,
# made by make_cipher_fixtures.py with the host's openssl.
if(NOT TARGET zeq_console)
  return()
endif()
set(_console_out ${PROJECT_BINARY_DIR}/fixtures/console)
set(_console_maker ${CMAKE_CURRENT_LIST_DIR}/make_cipher_fixtures.py)
add_custom_command(OUTPUT ${_console_out}/rsa1024.rec ${_console_out}/reply_type2.json
  COMMAND ${Python3_EXECUTABLE} ${_console_maker} --openssl ${ZEQ_OPENSSL} --out ${_console_out}
  DEPENDS ${_console_maker}
  COMMENT "Making the cipher fixtures of the console tests"
  VERBATIM)
add_custom_target(console_cipher_fixtures DEPENDS ${_console_out}/rsa1024.rec ${_console_out}/reply_type2.json)

# Ciphers and the decoder: no registry, no network.
zeq_test(console_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/envelope_test.cpp ${CMAKE_CURRENT_LIST_DIR}/client_env_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/request_params_test.cpp ${CMAKE_CURRENT_LIST_DIR}/reply_buffer_test.cpp
  DEPS zeq_console)
add_dependencies(console_tests console_cipher_fixtures)

# Our chunk texts, decrypted by openssl with the private key.
add_test(NAME ${ZEQ_ARCH}.RsaChunks.OpensslDecrypts
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_chunks.sh
          ${PROJECT_SOURCE_DIR}/tests/wine/run-test $<TARGET_FILE:console_tests>
          ${ZEQ_OPENSSL} ${_console_out} ${ZEQ_ARCH})
set_tests_properties(${ZEQ_ARCH}.RsaChunks.OpensslDecrypts PROPERTIES TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH}")

# The client environment: writes HKLM keys and C:\wardmon, starts the
# message-center stand-in.
zeq_program(msgcenter_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgcenter_probe.cpp)
zeq_test(console_serial_tests LOCKS product-keys console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_env_serial_test.cpp
  DEPS zeq_console)
add_dependencies(console_serial_tests console_cipher_fixtures msgcenter_probe product_fixture_saasver)

# The transport against the loopback hosts.
zeq_test(console_http_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_request_test.cpp
  DEPS zeq_console rpcrt4)
add_dependencies(console_http_tests zeqnetbase_standin)
get_property(_console_tests DIRECTORY PROPERTY TESTS)
list(FILTER _console_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.HttpTransport")
zeq_use_hosts(${_console_tests})
# Some 640 growths of the reply buffer per 10 MiB row: seconds alone, more
# on a loaded machine.
set_tests_properties(${ZEQ_ARCH}.HttpTransport.ReplyCap PROPERTIES TIMEOUT ${ZEQ_LONG_TEST_TIMEOUT} COST 100)

# The client object: JSON and cipher operations, the host callback, and the
# signed roads against the console host. No product, no HKLM writes.
# It reads the client's HKLM keys that the tests with the product write.
zeq_test(console_team_http_tests LOCKS console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/team_http_test.cpp
  DEPS zeq_console zeq_console_host_client)
add_dependencies(console_team_http_tests zeqnetbase_standin)
get_property(_team_tests DIRECTORY PROPERTY TESTS)
list(FILTER _team_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.TeamHttp")
zeq_use_console_host(${_team_tests})

# The installer's force-update provider over the client, against the host.
zeq_test(console_query_tests LOCKS console-keys
  SOURCES ${PROJECT_SOURCE_DIR}/tests/startup/console_query_test.cpp
  DEPS zeq_installer zeq_console_host_client)
add_dependencies(console_query_tests zeqnetbase_standin)
get_property(_query_tests DIRECTORY PROPERTY TESTS)
list(FILTER _query_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.ConsoleForceUpdateQuery")
zeq_use_console_host(${_query_tests})

# The force-update decision end to end: a probe carrying the network
# library (329) and the signed setup stand-in ("EXE" 330) as the installer
# carries them, and the same probe without the library. It uses the
# default session and the client's HKLM keys.
set(_probe_rc ${CMAKE_CURRENT_BINARY_DIR}/force_update_probe.rc)
set(_probe_nonet_rc ${CMAKE_CURRENT_BINARY_DIR}/force_update_probe_nonet.rc)
file(GENERATE OUTPUT ${_probe_rc} CONTENT
"329 DLL \"${PROJECT_BINARY_DIR}/cabs/netbase.cab\"
330 EXE \"$<TARGET_FILE:ZeqSetupStandin>\"
")
file(GENERATE OUTPUT ${_probe_nonet_rc} CONTENT "330 EXE \"$<TARGET_FILE:ZeqSetupStandin>\"\n")
foreach(_probe force_update_probe force_update_probe_nonet)
  zeq_program(${_probe} CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_update_probe.cpp ${CMAKE_CURRENT_BINARY_DIR}/${_probe}.rc
    DEPS zeq_installer)
  target_include_directories(${_probe} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(${_probe} ZeqSetupStandin)
endforeach()
add_dependencies(force_update_probe installer_cab_329)
zeq_test(console_force_update_e2e_tests LOCKS product-keys console-keys setup-mutex
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_update_e2e_test.cpp
  DEPS zeq_offline zeq_console zeq_console_host_client)
add_dependencies(console_force_update_e2e_tests force_update_probe force_update_probe_nonet)
get_property(_e2e_tests DIRECTORY PROPERTY TESTS)
list(FILTER _e2e_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.ForceUpdateEndToEnd")
zeq_use_console_host(${_e2e_tests})

# The client object with machine state (the product's base library, tokens
# and the clock offset from replies, the backup address) against the
# console host. Writes HKLM keys.
zeq_test(console_serial_host_tests LOCKS product-keys console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/team_http_serial_test.cpp
  DEPS zeq_console zeq_console_host_client)
add_dependencies(console_serial_host_tests zeqnetbase_standin zeqbase_standin)
get_property(_serial_host_tests DIRECTORY PROPERTY TESTS)
list(FILTER _serial_host_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.TeamHttp(Product|Console)\\.")
zeq_use_console_host(${_serial_host_tests})

# The product's network library on either side of the gzip rule: our
# network library with a version block, signed, in
# fixtures/product/netbase-<version>/ZeqNetBase.dll.
include(${PROJECT_SOURCE_DIR}/platform/netbase/curl_deps.cmake)
foreach(_v 7.25.0.169 7.25.0.170)
  string(REPLACE "." "," _v_comma ${_v})
  string(REPLACE "." "_" _v_name ${_v})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/netbase_${_v_name}.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/product_fixtures/netbase_version.rc.in ${_rc} @ONLY)
  zeq_netbase_library(product_fixture_netbase_${_v_name})
  target_sources(product_fixture_netbase_${_v_name} PRIVATE ${_rc})
  set_target_properties(product_fixture_netbase_${_v_name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fixtures/product/netbase-${_v}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fixtures/product/netbase-${_v})
  zeq_sign_target(product_fixture_netbase_${_v_name})
  add_dependencies(console_serial_host_tests product_fixture_netbase_${_v_name})
endforeach()
add_dependencies(console_serial_host_tests product_fixture_plain)

# The worker pool under the console client's queue: gated work, no host.
zeq_test(console_thread_pool_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
  DEPS zeq_console)

# The one-time codes: the routines alone, and the client's check against
# the HKLM settings with secrets signed by the console's key at
# build time (fixtures/console/otp_secrets.json).
set(_otp_maker ${CMAKE_CURRENT_LIST_DIR}/make_otp_fixtures.py)
add_custom_command(OUTPUT ${_console_out}/otp_secrets.json
  COMMAND ${Python3_EXECUTABLE} -B ${_otp_maker} --keys ${ZEQ_CONSOLE_KEYS_JSON} --out ${_console_out}/otp_secrets.json
  DEPENDS ${_otp_maker} ${PROJECT_SOURCE_DIR}/tests/hosts/console_crypto.py ${ZEQ_CONSOLE_KEYS_JSON}
  COMMENT "Signing the one-time-code secrets of the console tests"
  VERBATIM)
add_custom_target(console_otp_fixtures DEPENDS ${_console_out}/otp_secrets.json)
zeq_test(console_otp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/otp_test.cpp
  DEPS zeq_console)
zeq_test(console_otp_serial_tests LOCKS product-keys console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/team_otp_serial_test.cpp
  DEPS zeq_console)
add_dependencies(console_otp_serial_tests console_otp_fixtures)

# The policy and report requests against the console host, on the planted
# product's base library and the partner id in HKLM, with the message
# center stand-in for the token refresh. Writes HKLM keys.
zeq_test(console_policy_tests LOCKS product-keys console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/team_policy_test.cpp
  DEPS zeq_console zeq_console_host_client)
add_dependencies(console_policy_tests zeqnetbase_standin zeqbase_standin msgcenter_probe)
get_property(_policy_tests DIRECTORY PROPERTY TESTS)
list(FILTER _policy_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.TeamPolicy\\.")
zeq_use_console_host(${_policy_tests})

# The uploads and the upload queue against the console host. The queue's
# tests each run in their own process (a fresh pool); the publish
# signature needs the product's base library in a planted product folder,
# which writes HKLM keys.
zeq_test(console_upload_tests LOCKS console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_test.cpp ${CMAKE_CURRENT_LIST_DIR}/upload_queue_test.cpp
  DEPS zeq_console zeq_console_host_client)
add_dependencies(console_upload_tests zeqnetbase_standin)
get_property(_upload_tests DIRECTORY PROPERTY TESTS)
list(FILTER _upload_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.TeamHttp(Upload|Queue)\\.")
zeq_use_console_host(${_upload_tests})
zeq_test(console_upload_serial_tests LOCKS product-keys console-keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_serial_test.cpp
  DEPS zeq_console zeq_console_host_client)
add_dependencies(console_upload_serial_tests zeqnetbase_standin zeqbase_standin)
get_property(_upload_serial_tests DIRECTORY PROPERTY TESTS)
list(FILTER _upload_serial_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.TeamHttpUploadProduct\\.")
zeq_use_console_host(${_upload_serial_tests})
