# The loopback hosts as a CTest fixture "hosts": hosts.start brings them up
# (HTTP, HTTPS and the two certificate-fault ports) before any test that
# needs them (zeq_use_hosts, cmake/ZeqTestCA.cmake), hosts.stop ends them.
# Served folder, control folder and request log: ZEQ_HOSTS_DIR. The build's
# online package is served at string 155's path, the setup stand-in at string
# 143's and at the path its Setup.ini names, and the package folder with its
# faulty variants below "/package/" (for "file" rules).
include_guard(GLOBAL)
set(_host ${CMAKE_CURRENT_LIST_DIR}/loophost.py)
set(_pid ${ZEQ_HOSTS_DIR}/loophost.pid)
set(_standin ${PROJECT_BINARY_DIR}/bin/ZeqSetupStandin.exe)
set(ZEQ_HOSTS_MOUNTS
  --mount /Dadidez_eve/setup.cab=${ZEQ_PACKAGE_DIR}/setup.cab
  --mount /safe_online/setup.exe=${_standin}
  --mount ${ZEQ_PACKAGE_URLS_PATH}=${_standin}
  --mount /package/=${ZEQ_PACKAGE_DIR}/)
add_test(NAME hosts.start COMMAND ${Python3_EXECUTABLE} ${_host} start --pid-file ${_pid}
  --root ${ZEQ_HOSTS_DIR}/root ${ZEQ_HOSTS_MOUNTS} --control ${ZEQ_HOSTS_DIR}/control --log ${ZEQ_HOSTS_DIR}/requests.log
  --http-port ${ZEQ_HOST_HTTP_PORT}
  --https-port ${ZEQ_HOST_HTTPS_PORT} --cert ${ZEQ_TEST_CA_DIR}/localhost.pem --key ${ZEQ_TEST_CA_DIR}/localhost.key
  --wrong-host-port ${ZEQ_HOST_WRONG_HOST_PORT}
  --wrong-host-cert ${ZEQ_TEST_CA_DIR}/otherhost.pem --wrong-host-key ${ZEQ_TEST_CA_DIR}/otherhost.key
  --unknown-ca-port ${ZEQ_HOST_UNKNOWN_CA_PORT}
  --unknown-ca-cert ${ZEQ_TEST_CA_DIR}/unknown-ca.pem --unknown-ca-key ${ZEQ_TEST_CA_DIR}/unknown-ca.key
  --sign-key ${ZEQ_SETTING_URL_SIGN_KEY} --plain-on-tls-ports)
# The same host for tools/main.sh and tools/bench.sh, one argument a line:
# the served files and ports of this build, without the folders of a run.
set(_args ${ZEQ_HOSTS_MOUNTS} --http-port ${ZEQ_HOST_HTTP_PORT} --https-port ${ZEQ_HOST_HTTPS_PORT}
  --cert ${ZEQ_TEST_CA_DIR}/localhost.pem --key ${ZEQ_TEST_CA_DIR}/localhost.key
  --sign-key ${ZEQ_SETTING_URL_SIGN_KEY} --plain-on-tls-ports)
list(JOIN _args "\n" _args)
file(WRITE ${ZEQ_HOSTS_DIR}/host.args "${_args}\n")
add_test(NAME hosts.stop COMMAND ${Python3_EXECUTABLE} ${_host} stop --pid-file ${_pid})
set_tests_properties(hosts.start PROPERTIES FIXTURES_SETUP hosts TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};hosts")
set_tests_properties(hosts.stop PROPERTIES FIXTURES_CLEANUP hosts TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};hosts")

# The host's own behaviours, from this machine's side. It asks for the
# installer's fixed paths, whose requests the install road's tests count.
add_test(NAME hosts.selftest COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/loophost_test.py)
zeq_test_locks(host-rules TESTS hosts.selftest)
set_tests_properties(hosts.selftest PROPERTIES FIXTURES_REQUIRED hosts TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};hosts"
  ENVIRONMENT "ZEQ_HOSTS_DIR=${ZEQ_HOSTS_DIR};ZEQ_TEST_CA_DIR=${ZEQ_TEST_CA_DIR};ZEQ_HOST_HTTP_PORT=${ZEQ_HOST_HTTP_PORT};ZEQ_HOST_HTTPS_PORT=${ZEQ_HOST_HTTPS_PORT};ZEQ_HOST_WRONG_HOST_PORT=${ZEQ_HOST_WRONG_HOST_PORT};ZEQ_HOST_UNKNOWN_CA_PORT=${ZEQ_HOST_UNKNOWN_CA_PORT};ZEQ_PACKAGE_DIR=${ZEQ_PACKAGE_DIR};ZEQ_PACKAGE_URLS_PATH=${ZEQ_PACKAGE_URLS_PATH};ZEQ_SETUP_STANDIN=${_standin};ZEQ_URL_SIGN_KEY=${ZEQ_SETTING_URL_SIGN_KEY}")
