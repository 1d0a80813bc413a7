# The public keys the trust library compiles in, and where the signing
# step finds the matching private keys.
#
# test configuration: development key pairs are made with the host's
# openssl at configure time in ZEQ_KEYS_DIR (default <build>/keys) and
# kept there across re-configures. They never belong in the source tree.
#
# release configuration: the public keys come from ZEQ_PUBLIC_KEYS_DIR
# (file names below, "<role>.pub.pem"); the build machine holds no private
# key unless ZEQ_SIGNING_KEYS_DIR names a folder with "<role>.key.pem".
#
# Roles and sizes:
#   file_primary   RSA-1024  certificate-table entries
#   file_resource  RSA-1024  resource signature
#   file_trailer   RSA-4096  signature trailer
#   ini0, ini1     RSA-1024  Setup.ini signature block, selectors 0 and 1
include_guard(GLOBAL)

set(ZEQ_KEY_ROLES file_primary file_resource file_trailer ini0 ini1)
set(_zeq_key_bits_file_primary 1024)
set(_zeq_key_bits_file_resource 1024)
set(_zeq_key_bits_file_trailer 4096)
set(_zeq_key_bits_ini0 1024)
set(_zeq_key_bits_ini1 1024)

find_program(ZEQ_OPENSSL openssl)
if(NOT ZEQ_OPENSSL)
  message(FATAL_ERROR "openssl is needed to read (and in the test configuration make) the signing keys")
endif()

set(ZEQ_PUBLIC_KEYS_DIR "" CACHE PATH "release: folder with <role>.pub.pem for ${ZEQ_KEY_ROLES}")
set(ZEQ_SIGNING_KEYS_DIR "" CACHE PATH "release: folder with <role>.key.pem; empty leaves the outputs unsigned")
set(ZEQ_KEYS_DIR "${PROJECT_BINARY_DIR}/keys" CACHE PATH "test: folder of the development key pairs")

if(ZEQ_CONFIG STREQUAL "release")
  if(NOT ZEQ_PUBLIC_KEYS_DIR)
    message(FATAL_ERROR "The release configuration needs -DZEQ_PUBLIC_KEYS_DIR=<folder> holding "
                        "file_primary.pub.pem, file_resource.pub.pem, file_trailer.pub.pem, ini0.pub.pem, ini1.pub.pem")
  endif()
  set(_pub_dir "${ZEQ_PUBLIC_KEYS_DIR}")
  set(ZEQ_SIGN_KEYS_DIR "${ZEQ_SIGNING_KEYS_DIR}")
  foreach(role IN LISTS ZEQ_KEY_ROLES)
    if(NOT EXISTS "${_pub_dir}/${role}.pub.pem")
      message(FATAL_ERROR "Public key ${role}.pub.pem is missing in ZEQ_PUBLIC_KEYS_DIR (${_pub_dir})")
    endif()
  endforeach()
else()
  set(_pub_dir "${ZEQ_KEYS_DIR}")
  set(ZEQ_SIGN_KEYS_DIR "${ZEQ_KEYS_DIR}")
  file(MAKE_DIRECTORY "${ZEQ_KEYS_DIR}")
  foreach(role IN LISTS ZEQ_KEY_ROLES)
    set(_key "${ZEQ_KEYS_DIR}/${role}.key.pem")
    set(_pub "${ZEQ_KEYS_DIR}/${role}.pub.pem")
    if(NOT EXISTS "${_key}")
      message(STATUS "Making development key ${role} (RSA-${_zeq_key_bits_${role}})")
      execute_process(
        COMMAND ${ZEQ_OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${_zeq_key_bits_${role}}
                -pkeyopt rsa_keygen_pubexp:65537 -out "${_key}"
        RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
      if(NOT _rc EQUAL 0)
        file(REMOVE "${_key}")
        message(FATAL_ERROR "openssl could not make ${_key}: ${_err}")
      endif()
      file(REMOVE "${_pub}")
    endif()
    if(NOT EXISTS "${_pub}")
      execute_process(
        COMMAND ${ZEQ_OPENSSL} pkey -in "${_key}" -pubout -out "${_pub}"
        RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "openssl could not write ${_pub}: ${_err}")
      endif()
    endif()
  endforeach()
endif()

# "0xAB, 0xCD, ..." of a hex string right-aligned in `width` bytes.
function(_zeq_hex_bytes hex width out)
  string(LENGTH "${hex}" _len)
  math(EXPR _pad "${width} * 2 - ${_len}")
  if(_pad LESS 0)
    message(FATAL_ERROR "A key value of ${_len} hex digits does not fit ${width} bytes")
  endif()
  string(REPEAT "0" ${_pad} _zeros)
  set(_all "${_zeros}${hex}")
  set(_bytes "")
  math(EXPR _last "${width} * 2 - 1")
  foreach(_at RANGE 0 ${_last} 32)
    string(SUBSTRING "${_all}" ${_at} 32 _line)
    string(REGEX REPLACE "(..)" "0x\\1," _line "${_line}")
    string(APPEND _bytes "\n     ${_line}")
  endforeach()
  set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()

# Modulus bits and the record's initialiser of one public key.
function(_zeq_key_record role width out)
  set(_pub "${_pub_dir}/${role}.pub.pem")
  execute_process(COMMAND ${ZEQ_OPENSSL} rsa -pubin -in "${_pub}" -noout -modulus
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _mod ERROR_VARIABLE _err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0 OR NOT _mod MATCHES "^Modulus=([0-9A-Fa-f]+)$")
    message(FATAL_ERROR "${_pub} is not an RSA public key: ${_err}")
  endif()
  string(TOUPPER "${CMAKE_MATCH_1}" _hex)
  string(REGEX REPLACE "^0+" "" _hex "${_hex}")
  execute_process(COMMAND ${ZEQ_OPENSSL} rsa -pubin -in "${_pub}" -noout -text
                  OUTPUT_VARIABLE _text ERROR_QUIET)
  if(NOT _text MATCHES "Exponent: 65537 ")
    message(FATAL_ERROR "${_pub}: the public exponent must be 65537")
  endif()
  # Bits from the digit count and the top digit.
  string(LENGTH "${_hex}" _digits)
  string(SUBSTRING "${_hex}" 0 1 _top)
  set(_top_bits 4)
  if(_top MATCHES "^[4-7]$")
    set(_top_bits 3)
  elseif(_top MATCHES "^[23]$")
    set(_top_bits 2)
  elseif(_top STREQUAL "1")
    set(_top_bits 1)
  endif()
  math(EXPR _bits "(${_digits} - 1) * 4 + ${_top_bits}")
  math(EXPR _field_bits "${width} * 8")
  if(_bits GREATER _field_bits OR _bits LESS 512)
    message(FATAL_ERROR "${_pub}: a ${_bits}-bit modulus does not suit a ${width}-byte key record")
  endif()
  if(NOT _bits EQUAL _zeq_key_bits_${role})
    message(WARNING "${_pub}: ${_bits}-bit modulus, ${_zeq_key_bits_${role}} expected")
  endif()
  math(EXPR _odd "${_digits} % 2")
  if(_odd)
    set(_hex "0${_hex}")
  endif()
  _zeq_hex_bytes("${_hex}" ${width} _mbytes)
  _zeq_hex_bytes("010001" ${width} _ebytes)
  set(${out} "{${_bits},\n    {${_mbytes}},\n    {${_ebytes}}}" PARENT_SCOPE)
endfunction()

_zeq_key_record(file_primary 128 _rec_primary)
_zeq_key_record(file_resource 128 _rec_resource)
_zeq_key_record(file_trailer 512 _rec_trailer)
_zeq_key_record(ini0 128 _rec_ini0)
_zeq_key_record(ini1 128 _rec_ini1)

set(ZEQ_TRUST_KEYS_SOURCE "${ZEQ_GENERATED_DIR}/trust_keys.cpp")
file(CONFIGURE OUTPUT "${ZEQ_TRUST_KEYS_SOURCE}" CONTENT "\
// Generated at configure time from the ${ZEQ_CONFIG} configuration's public keys.
#include \"keys.h\"

const RSAPublicKey FileSignKeyPrimary = ${_rec_primary};

const RSAPublicKey FileSignKeyResource = ${_rec_resource};

const RSAPublicKey4096 FileSignKey4096 = ${_rec_trailer};

const RSAPublicKey IniSignKey0 = ${_rec_ini0};

const RSAPublicKey IniSignKey1 = ${_rec_ini1};
" @ONLY)

# The post-build signing step that uses these keys.
include(${CMAKE_CURRENT_LIST_DIR}/ZeqSign.cmake)
