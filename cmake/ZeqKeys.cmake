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
#   console        RSA-1024  the management console (request envelopes, reply
#                            signatures, the default AES key)
#   epp            RSA-1024  the EPP variant of the console
# The console's and the EPP console's private halves sign replies; in the
# test configuration only the loopback console host has them, through
# fixtures/console/keys.json in the build folder.
include_guard(GLOBAL)

set(ZEQ_KEY_ROLES file_primary file_resource file_trailer ini0 ini1 console epp)
set(_zeq_key_bits_file_primary 1024)
set(_zeq_key_bits_file_resource 1024)
set(_zeq_key_bits_file_trailer 4096)
set(_zeq_key_bits_ini0 1024)
set(_zeq_key_bits_ini1 1024)
set(_zeq_key_bits_console 1024)
set(_zeq_key_bits_epp 1024)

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
                        "file_primary.pub.pem, file_resource.pub.pem, file_trailer.pub.pem, ini0.pub.pem, ini1.pub.pem, "
                        "console.pub.pem, epp.pub.pem")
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
  set(${out}_BITS ${_bits} PARENT_SCOPE)
  set(${out}_MODULUS "${_hex}" PARENT_SCOPE)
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

# ---- The management console's keys and settings ----
# The console record is compiled in twice (the main copy and the copy of
# the other key selector), the EPP record once; beside them the console's
# settings of resources/settings/<config>.cmake. zeq_console compiles
# ZEQ_CONSOLE_CONFIG_SOURCE and includes "console_config.h".
_zeq_key_record(console 128 _rec_console)
_zeq_key_record(epp 128 _rec_epp)

foreach(_name CONSOLE_SALT EPP_SALT)
  if(NOT ZEQ_SETTING_${_name} MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "ZEQ_SETTING_${_name} must be 32 lowercase hexadecimal digits")
  endif()
  string(LENGTH "${ZEQ_SETTING_${_name}}" _len)
  if(NOT _len EQUAL 32)
    message(FATAL_ERROR "ZEQ_SETTING_${_name} must be 32 lowercase hexadecimal digits, not ${_len}")
  endif()
endforeach()
string(LENGTH "${ZEQ_SETTING_PUBLISH_IV}" _len)
if(NOT _len EQUAL 16 OR NOT ZEQ_SETTING_PUBLISH_IV MATCHES "^[!#-~]+$")
  message(FATAL_ERROR "ZEQ_SETTING_PUBLISH_IV must be 16 printable characters without blank or quote")
endif()

# The default AES key: the first 16 bytes of the main console record, its
# bit count low byte first, then the first 14 bytes of the modulus.
string(LENGTH "${_rec_console_MODULUS}" _len)
math(EXPR _pad "256 - ${_len}")
string(REPEAT "0" ${_pad} _zeros)
string(SUBSTRING "${_zeros}${_rec_console_MODULUS}" 0 28 _key_tail)
math(EXPR _bits_lo "${_rec_console_BITS} % 256" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR _bits_hi "${_rec_console_BITS} / 256" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" _bits_lo "${_bits_lo}")
string(REGEX REPLACE "^0x" "" _bits_hi "${_bits_hi}")
foreach(_v _bits_lo _bits_hi)
  string(LENGTH "${${_v}}" _len)
  if(_len LESS 2)
    set(${_v} "0${${_v}}")
  endif()
endforeach()
string(TOLOWER "${_bits_lo}${_bits_hi}${_key_tail}" ZEQ_CONSOLE_DEFAULT_AES_KEY_HEX)

if(NOT ZEQ_CONFIG STREQUAL "release")
  # The console's publish secret, as a console operator makes it: the test
  # text under the development console key's default AES key.
  string(HEX "${ZEQ_SETTING_PUBLISH_IV}" _iv_hex)
  file(WRITE "${ZEQ_KEYS_DIR}/publish_plain.txt" "${ZEQ_TEST_PUBLISH_PLAIN}")
  execute_process(
    COMMAND ${ZEQ_OPENSSL} enc -aes-128-cbc -K ${ZEQ_CONSOLE_DEFAULT_AES_KEY_HEX} -iv ${_iv_hex}
            -in "${ZEQ_KEYS_DIR}/publish_plain.txt" -a -A
    RESULT_VARIABLE _rc OUTPUT_VARIABLE ZEQ_SETTING_PUBLISH_SECRET ERROR_VARIABLE _err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test publish secret: ${_err}")
  endif()
endif()
if(NOT ZEQ_SETTING_PUBLISH_SECRET MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "ZEQ_SETTING_PUBLISH_SECRET must be Base64")
endif()
string(LENGTH "${ZEQ_SETTING_PUBLISH_SECRET}" _len)
if(NOT _len EQUAL 64)
  message(FATAL_ERROR "ZEQ_SETTING_PUBLISH_SECRET must be 64 Base64 characters, not ${_len}")
endif()

set(ZEQ_CONSOLE_CONFIG_SOURCE "${ZEQ_GENERATED_DIR}/console_config.cpp")
file(CONFIGURE OUTPUT "${ZEQ_GENERATED_DIR}/console_config.h" CONTENT "\
// Generated at configure time from the ${ZEQ_CONFIG} configuration's console
// keys and settings; definitions in console_config.cpp.
#pragma once
#include \"crypto.h\"

// The console's public key, twice: the main copy (key selector 1, the
// request envelopes, the reply decoder, the default AES key) and the copy
// every other key selector picks. Both hold the same key.
extern const RSAPublicKey ConsoleKeyMain;
extern const RSAPublicKey ConsoleKeySecond;
// The EPP console's public key.
extern const RSAPublicKey EppConsoleKey;

// The host name of the console's API: backup address and failure counter.
extern const char ConsoleHostName[];
// Appended to the signed text of console and EPP requests.
extern const char ConsoleSalt[];  // 32 lowercase hexadecimal digits
extern const char EppSalt[];      // 32 lowercase hexadecimal digits
// The upload publish signature's stored text: 64 Base64 characters of
// AES-128-CBC under the default AES key, and its IV (16 characters, used
// as its 16 bytes).
extern const char ConsolePublishSecret[];
extern const char ConsolePublishIv[];
" @ONLY)
file(CONFIGURE OUTPUT "${ZEQ_CONSOLE_CONFIG_SOURCE}" CONTENT "\
// Generated at configure time from the ${ZEQ_CONFIG} configuration's console
// keys and settings.
#include \"console_config.h\"

const RSAPublicKey ConsoleKeyMain = ${_rec_console};

const RSAPublicKey ConsoleKeySecond = ${_rec_console};

const RSAPublicKey EppConsoleKey = ${_rec_epp};

const char ConsoleHostName[] = \"${ZEQ_SETTING_CONSOLE_HOST}\";
const char ConsoleSalt[] = \"${ZEQ_SETTING_CONSOLE_SALT}\";
const char EppSalt[] = \"${ZEQ_SETTING_EPP_SALT}\";
const char ConsolePublishSecret[] = \"${ZEQ_SETTING_PUBLISH_SECRET}\";
const char ConsolePublishIv[] = \"${ZEQ_SETTING_PUBLISH_IV}\";
" @ONLY)

# The loopback console host's half: the private keys and the settings it
# checks requests against.
if(ZEQ_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ZEQ_CONSOLE_KEYS_JSON "${PROJECT_BINARY_DIR}/fixtures/console/keys.json")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/hosts/console_crypto.py keys-json
            --openssl ${ZEQ_OPENSSL} --console "${ZEQ_KEYS_DIR}/console.key.pem" --epp "${ZEQ_KEYS_DIR}/epp.key.pem"
            --console-salt ${ZEQ_SETTING_CONSOLE_SALT} --epp-salt ${ZEQ_SETTING_EPP_SALT}
            --host ${ZEQ_SETTING_CONSOLE_HOST} --publish-secret ${ZEQ_SETTING_PUBLISH_SECRET}
            --publish-iv ${ZEQ_SETTING_PUBLISH_IV} --publish-plain "${ZEQ_TEST_PUBLISH_PLAIN}"
            --out "${ZEQ_CONSOLE_KEYS_JSON}"
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "The console host's key file could not be written: ${_err}")
  endif()
endif()

# The post-build signing step that uses these keys.
include(${CMAKE_CURRENT_LIST_DIR}/ZeqSign.cmake)
