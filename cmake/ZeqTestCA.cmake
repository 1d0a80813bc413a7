# The loopback test hosts' certificates, made with the host's openssl at
# configure time into ZEQ_TEST_CA_DIR (<build>/testca) and kept there across
# re-configures; never in the source tree. Test configuration only.
#   ca.pem                 the test CA, the only root the test build's
#                          network library trusts (ZEQ_TEST_CA_FILE)
#   localhost.pem/.key     "localhost" and 127.0.0.1, issued by the test CA
#   otherhost.pem/.key     another host name, issued by the test CA
#   rogue-ca.pem           a CA nobody trusts
#   unknown-ca.pem/.key    "localhost", issued by the rogue CA
#
# Also defines the loopback hosts' ports and Wine-side paths, and
#   zeq_use_hosts(<test>...)  makes the tests need the running hosts and
#                             gives them ZEQ_HOST_* and ZEQ_TEST_CA_FILE.
include_guard(GLOBAL)
if(NOT ZEQ_BUILD_TESTS)
  return()
endif()

set(ZEQ_TEST_CA_DIR "${PROJECT_BINARY_DIR}/testca")
file(MAKE_DIRECTORY "${ZEQ_TEST_CA_DIR}")

function(_zeq_openssl what)
  execute_process(COMMAND ${ZEQ_OPENSSL} ${ARGN} WORKING_DIRECTORY "${ZEQ_TEST_CA_DIR}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make ${what}: ${err}")
  endif()
endfunction()

# A self-signed CA.
function(_zeq_test_ca name subject)
  if(EXISTS "${ZEQ_TEST_CA_DIR}/${name}.pem")
    return()
  endif()
  _zeq_openssl(${name} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
    -keyout ${name}.key -out ${name}.pem -subj "${subject}"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign"
    -addext "subjectKeyIdentifier=hash")
endfunction()

# A server certificate for the names in `san`, issued by `ca`.
function(_zeq_test_server name ca cn san serial)
  if(EXISTS "${ZEQ_TEST_CA_DIR}/${name}.pem" AND NOT "${ZEQ_TEST_CA_DIR}/${ca}.pem" IS_NEWER_THAN "${ZEQ_TEST_CA_DIR}/${name}.pem")
    return()
  endif()
  file(WRITE "${ZEQ_TEST_CA_DIR}/${name}.ext"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n"
    "subjectAltName=${san}\n"
    "authorityKeyIdentifier=keyid\n")
  _zeq_openssl(${name} req -newkey rsa:2048 -nodes -sha256 -keyout ${name}.key -out ${name}.csr -subj "/CN=${cn}")
  _zeq_openssl(${name} x509 -req -sha256 -days 825 -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}.key
    -set_serial ${serial} -extfile ${name}.ext -out ${name}.pem)
  file(REMOVE "${ZEQ_TEST_CA_DIR}/${name}.csr")
endfunction()

_zeq_test_ca(ca "/O=Zeq Test/CN=Zeq Loopback Test CA")
_zeq_test_ca(rogue-ca "/O=Nobody/CN=Untrusted Test CA")
_zeq_test_server(localhost ca localhost "DNS:localhost,IP:127.0.0.1" 4097)
_zeq_test_server(otherhost ca other.invalid "DNS:other.invalid" 4098)
_zeq_test_server(unknown-ca rogue-ca localhost "DNS:localhost,IP:127.0.0.1" 4099)

# The hosts: the two ports of the settings, then the certificate-fault ports.
math(EXPR _zeq_next_port "${ZEQ_HOST_HTTPS_PORT} + 1")
set(ZEQ_HOST_WRONG_HOST_PORT ${_zeq_next_port} CACHE STRING "loopback test host: https port with another host's certificate")
math(EXPR _zeq_next_port "${ZEQ_HOST_HTTPS_PORT} + 2")
set(ZEQ_HOST_UNKNOWN_CA_PORT ${_zeq_next_port} CACHE STRING "loopback test host: https port with an unknown CA's certificate")
set(ZEQ_HOSTS_DIR "${PROJECT_BINARY_DIR}/hosts")   # root/ (served), control/, requests.log
file(MAKE_DIRECTORY "${ZEQ_HOSTS_DIR}/root" "${ZEQ_HOSTS_DIR}/control")
# The online package and its faulty variants (tests/installer/package.cmake),
# and the address path of the setup program that its Setup.ini names: not
# string 143's "/safe_online/", so a test sees which address was used.
set(ZEQ_PACKAGE_DIR "${PROJECT_BINARY_DIR}/package")
set(ZEQ_PACKAGE_URLS_PATH "/zeq_setup/3.2.1.900/setup.exe")

# tools/with-wine.sh maps X: to the folder that holds the build folders.
get_filename_component(_zeq_build_name "${PROJECT_BINARY_DIR}" NAME)
set(ZEQ_WINE_BUILD_DIR "X:\\${_zeq_build_name}")
set(ZEQ_TEST_CA_FILE_WINE "${ZEQ_WINE_BUILD_DIR}\\testca\\ca.pem")
set(ZEQ_HOSTS_ENVIRONMENT
  "ZEQ_TEST_CA_FILE=${ZEQ_TEST_CA_FILE_WINE}"
  "ZEQ_HOST_HTTP_PORT=${ZEQ_HOST_HTTP_PORT}"
  "ZEQ_HOST_HTTPS_PORT=${ZEQ_HOST_HTTPS_PORT}"
  "ZEQ_HOST_WRONG_HOST_PORT=${ZEQ_HOST_WRONG_HOST_PORT}"
  "ZEQ_HOST_UNKNOWN_CA_PORT=${ZEQ_HOST_UNKNOWN_CA_PORT}"
  "ZEQ_HOST_ROOT=${ZEQ_WINE_BUILD_DIR}\\hosts\\root"
  "ZEQ_HOST_CONTROL=${ZEQ_WINE_BUILD_DIR}\\hosts\\control"
  "ZEQ_HOST_LOG=${ZEQ_WINE_BUILD_DIR}\\hosts\\requests.log")

function(zeq_use_hosts)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED hosts)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${ZEQ_HOSTS_ENVIRONMENT}")
endfunction()
