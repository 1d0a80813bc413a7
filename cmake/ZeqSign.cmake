# zeq_sign_target(target [FORM trailer|cert|resource ...])
# Signs the target's output after every link with tools/sign/zeqsign.py and
# the configuration's private keys (development keys in the test
# configuration, ZEQ_SIGNING_KEYS_DIR in the release one). The trailer is
# the default form: the trust wrappers do not accept resource signatures.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZEQ_SIGN_TOOL ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py)

if(ZEQ_CONFIG STREQUAL "release" AND NOT ZEQ_SIGN_KEYS_DIR)
  message(STATUS "ZEQ_SIGNING_KEYS_DIR is empty: release outputs stay unsigned (sign them with tools/sign/zeqsign.py)")
endif()

function(zeq_sign_target target)
  cmake_parse_arguments(A "" "" "FORM" ${ARGN})
  if(NOT ZEQ_SIGN_KEYS_DIR)
    return()
  endif()
  if(NOT A_FORM)
    set(A_FORM trailer)
  endif()
  set(forms "")
  foreach(f IN LISTS A_FORM)
    list(APPEND forms --form ${f})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${ZEQ_SIGN_TOOL} -q --openssl ${ZEQ_OPENSSL} pe ${forms}
            --keys ${ZEQ_SIGN_KEYS_DIR} $<TARGET_FILE:${target}>
    COMMENT "Signing ${target} (${A_FORM})"
    VERBATIM)
endfunction()
