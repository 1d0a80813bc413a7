# Libraries for the trusted-loading tests, for this build's architecture:
#   fixtures/trusted_load/marker_<variant>.dll
# The marker library records that its code ran; it carries the 128-byte
# resource placeholder so that it can be signed in every form.
include(${CMAKE_CURRENT_LIST_DIR}/pe.cmake)

set(ZEQ_TRUSTED_LOAD_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures/trusted_load)
file(MAKE_DIRECTORY ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR})
set(_tl_src ${CMAKE_CURRENT_LIST_DIR}/trusted_load_fixtures)
set(_tl_plain ${CMAKE_CURRENT_BINARY_DIR}/marker_plain-${ZEQ_ARCH}.dll)
if(ZEQ_ARCH STREQUAL "i686")
  set(_tl_entry _MarkerDllMain@12)
else()
  set(_tl_entry MarkerDllMain)
endif()
add_custom_command(OUTPUT ${_tl_plain}
  COMMAND ${ZEQ_FIXTURE_CC_${ZEQ_ARCH}} -O1 -s -nostdlib -shared -Wl,--no-insert-timestamp
          -Wl,--entry,${_tl_entry} -Wl,--kill-at ${_tl_src}/marker_dll.c
          ${CMAKE_CURRENT_BINARY_DIR}/pe_fixtures/fixture-${ZEQ_ARCH}.res.o -lkernel32 -o ${_tl_plain}
  DEPENDS ${_tl_src}/marker_dll.c ${CMAKE_CURRENT_BINARY_DIR}/pe_fixtures/fixture-${ZEQ_ARCH}.res.o
  VERBATIM)

set(_tl_outputs ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/marker_unsigned.dll)
add_custom_command(OUTPUT ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/marker_unsigned.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${_tl_plain} ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/marker_unsigned.dll
  DEPENDS ${_tl_plain} VERBATIM)
function(_zeq_marker variant)
  set(out ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/marker_${variant}.dll)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py -q --openssl ${ZEQ_OPENSSL} pe ${ARGN}
            --keys ${ZEQ_SIGN_KEYS_DIR} -o ${out} ${_tl_plain}
    DEPENDS ${_tl_plain} ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py
    VERBATIM)
  set(_tl_outputs ${_tl_outputs} ${out} PARENT_SCOPE)
endfunction()
_zeq_marker(trailer --form trailer)
_zeq_marker(cert --form cert)
_zeq_marker(expired --form cert --expiry past)
_zeq_marker(kind0 --form cert --first-record 1)
_zeq_marker(resource --form resource)
_zeq_marker(damaged --form trailer --corrupt trailer)

# Where a verified library's imports come from:
#   fixtures/trusted_load/planted/{msimg32,zeqplanted}.dll  the marker as the planted copy, unsigned
#   fixtures/trusted_load/importer_system.dll    signed, imports msimg32.dll
#   fixtures/trusted_load/importer_planted.dll   signed, imports zeqplanted.dll
set(_tl_planted_dir ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/planted)
file(MAKE_DIRECTORY ${_tl_planted_dir})
if(ZEQ_ARCH STREQUAL "i686")
  set(_tl_importer_entry _ImporterDllMain@12)
else()
  set(_tl_importer_entry ImporterDllMain)
endif()
set(_tl_dll_flags -O1 -s -nostdlib -shared -Wl,--no-insert-timestamp -Wl,--kill-at)
foreach(_name msimg32 zeqplanted)
  add_custom_command(OUTPUT ${_tl_planted_dir}/${_name}.dll
    COMMAND ${ZEQ_FIXTURE_CC_${ZEQ_ARCH}} ${_tl_dll_flags} -Wl,--entry,${_tl_entry} -DPLANTED
            ${_tl_src}/marker_dll.c -lkernel32 -o ${_tl_planted_dir}/${_name}.dll
    DEPENDS ${_tl_src}/marker_dll.c VERBATIM)
  list(APPEND _tl_outputs ${_tl_planted_dir}/${_name}.dll)
endforeach()
# The system libraries that are no KnownDLLs (comctl32 where a manifest
# names no side-by-side copy) and that the programs once
# imported, as marked copies planted beside a program:
#   fixtures/planted_system/{version,userenv,crypt32,wininet,comctl32}.dll
# Each exports every function of its library that tools/xp-imports.txt
# lists (what a release program may import), so that a program that still
# imported one would start with the planted copy and leave the mark.
set(ZEQ_PLANTED_SYSTEM_DIR ${PROJECT_BINARY_DIR}/fixtures/planted_system)
file(MAKE_DIRECTORY ${ZEQ_PLANTED_SYSTEM_DIR})
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/xp-imports.txt _tl_xp_imports REGEX "^[a-z0-9]+\\.dll [A-Za-z_]")
foreach(_name version userenv crypt32 wininet comctl32)
  set(_def "EXPORTS\n")
  foreach(_line IN LISTS _tl_xp_imports)
    if(_line MATCHES "^${_name}\\.dll ([A-Za-z0-9_]+)$")
      string(APPEND _def "  ${CMAKE_MATCH_1}=PlantedStub\n")
    endif()
  endforeach()
  set(_def_file ${CMAKE_CURRENT_BINARY_DIR}/planted_${_name}.def)
  file(GENERATE OUTPUT ${_def_file} CONTENT "${_def}")
  add_custom_command(OUTPUT ${ZEQ_PLANTED_SYSTEM_DIR}/${_name}.dll
    COMMAND ${ZEQ_FIXTURE_CC_${ZEQ_ARCH}} ${_tl_dll_flags} -Wl,--entry,${_tl_entry} -DPLANTED_SYSTEM
            ${_tl_src}/marker_dll.c ${_def_file} -lkernel32 -o ${ZEQ_PLANTED_SYSTEM_DIR}/${_name}.dll
    DEPENDS ${_tl_src}/marker_dll.c ${_def_file} VERBATIM)
  list(APPEND _tl_outputs ${ZEQ_PLANTED_SYSTEM_DIR}/${_name}.dll)
endforeach()

set(_tl_import_system -lmsimg32)
set(_tl_import_planted -DIMPORT_PLANTED ${_tl_planted_dir}/zeqplanted.dll)
foreach(_import system planted)
  set(_plain ${CMAKE_CURRENT_BINARY_DIR}/importer_${_import}-${ZEQ_ARCH}.dll)
  set(_signed ${ZEQ_TRUSTED_LOAD_FIXTURE_DIR}/importer_${_import}.dll)
  add_custom_command(OUTPUT ${_signed}
    COMMAND ${ZEQ_FIXTURE_CC_${ZEQ_ARCH}} ${_tl_dll_flags} -Wl,--entry,${_tl_importer_entry}
            ${_tl_src}/importer_dll.c ${_tl_import_${_import}} -lkernel32 -o ${_plain}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py -q --openssl ${ZEQ_OPENSSL} pe
            --form trailer --keys ${ZEQ_SIGN_KEYS_DIR} -o ${_signed} ${_plain}
    DEPENDS ${_tl_src}/importer_dll.c ${_tl_planted_dir}/zeqplanted.dll ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py
    VERBATIM)
  list(APPEND _tl_outputs ${_signed})
endforeach()

add_custom_target(trust_trusted_load_fixtures DEPENDS ${_tl_outputs})
add_dependencies(trust_trusted_load_fixtures trust_pe_fixtures)

# A program that loads one library through the trusted loader, for the
# tests that watch the corrupted-file box end a real process and that see
# where the library's imports came from.
zeq_program(trusted_load_host CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/trusted_load_fixtures/host.cpp
  DEPS zeq_trust zeq_seams)
if(TARGET trust_loading_tests)
  add_dependencies(trust_loading_tests trust_trusted_load_fixtures trusted_load_host held_file_probe)
  # The real box is a window on a display; it is found by the installer's
  # box title, which the installer's own boxes carry too.
  zeq_display_tests(${ZEQ_ARCH}.TrustedLoadProcess.TheRealBoxShowsAndItsNoEndsTheProcess)
  zeq_test_locks(installer-mutex TESTS ${ZEQ_ARCH}.TrustedLoadProcess.TheRealBoxShowsAndItsNoEndsTheProcess)
endif()
