# zeq_sign_target(target [FORM trailer|cert|resource ...])
# Finishes the target's output after every link. In the release
# configuration the output is stripped first: its debug sections go to
# <output>.debug beside it (for crash analysis) and the stripped file keeps
# a debug link to that file. Then it is signed with tools/sign/zeqsign.py
# and the configuration's private keys (development keys in the test
# configuration, ZEQ_SIGNING_KEYS_DIR in the release one): the signature
# must be the last change to the file. The release build prints the size
# it ends with. The trailer is the default form: the trust wrappers do not
# accept resource signatures. The test configuration keeps its symbols.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZEQ_SIGN_TOOL ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py)

if(ZEQ_CONFIG STREQUAL "release" AND NOT ZEQ_SIGN_KEYS_DIR)
  message(STATUS "ZEQ_SIGNING_KEYS_DIR is empty: release outputs stay unsigned (sign them with tools/sign/zeqsign.py)")
endif()

function(zeq_sign_target target)
  cmake_parse_arguments(A "" "" "FORM" ${ARGN})
  set(out $<TARGET_FILE:${target}>)
  set_target_properties(${target} PROPERTIES ZEQ_SIGN_STEPS TRUE)
  if(ZEQ_CONFIG STREQUAL "release")
    # The debug file first, from the full output; the link, which records
    # that file's name and checksum, goes into the stripped file.
    # Each of these rewrites of the image stamps the PE header's time anew
    # (cmake/ZeqReproducible.cmake), over the linker's: they run again
    # when that time changes.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZEQ_SOURCE_DATE_STAMP})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${ZEQ_WITH_SOURCE_DATE} ${CMAKE_OBJCOPY} --only-keep-debug ${out} ${out}.debug
      COMMAND ${ZEQ_WITH_SOURCE_DATE} ${CMAKE_STRIP} --strip-all ${out}
      COMMAND ${ZEQ_WITH_SOURCE_DATE} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${out}.debug ${out}
      COMMENT "Stripping ${target} (its debug sections go to <output>.debug beside it)"
      VERBATIM)
  endif()
  if(ZEQ_SIGN_KEYS_DIR)
    if(NOT A_FORM)
      set(A_FORM trailer)
    endif()
    set(forms "")
    foreach(f IN LISTS A_FORM)
      list(APPEND forms --form ${f})
    endforeach()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${ZEQ_WITH_SOURCE_DATE} ${Python3_EXECUTABLE} ${ZEQ_SIGN_TOOL} -q --openssl ${ZEQ_OPENSSL} pe ${forms}
              --keys ${ZEQ_SIGN_KEYS_DIR} ${out}
      COMMENT "Signing ${target} (${A_FORM})"
      VERBATIM)
  endif()
  if(ZEQ_CONFIG STREQUAL "release")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DFILE=${out} -P ${PROJECT_SOURCE_DIR}/cmake/ZeqPrintSize.cmake
      VERBATIM)
  endif()
endfunction()
