# Small PE images of both architectures, whatever this build's own
# architecture is: the PE reader and the verifier are tested on PE32 and
# PE32+ files alike. Each is built without the C runtime, so that the files
# stay a few KB and the hashing and fuzz tests are quick.
#   fixtures/pe/dll-<arch>.dll   library with a 128-byte RT_RCDATA 864 placeholder
#   fixtures/pe/exe-<arch>.exe   program without resources
#   fixtures/pe/driver-i686.sys  native image with an INIT section and the marker block
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZEQ_PE_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures/pe)
set(_pe_src ${CMAKE_CURRENT_LIST_DIR}/pe_fixtures)
set(_pe_work ${CMAKE_CURRENT_BINARY_DIR}/pe_fixtures)
file(MAKE_DIRECTORY ${ZEQ_PE_FIXTURE_DIR} ${_pe_work})

# The placeholder's bytes are overwritten by the signing tool; only the size matters.
string(REPEAT "P" 128 _blob)
file(CONFIGURE OUTPUT ${_pe_work}/signature_blob.bin CONTENT "${_blob}")

set(ZEQ_PE_FIXTURES "")
foreach(arch i686 x86_64)
  find_program(ZEQ_FIXTURE_CC_${arch} ${arch}-w64-mingw32-gcc-posix REQUIRED)
  find_program(ZEQ_FIXTURE_RC_${arch} ${arch}-w64-mingw32-windres REQUIRED)
  # i686 symbols carry the stdcall decoration.
  if(arch STREQUAL "i686")
    set(_dll_entry _FixtureDllMain@12)
    set(_exe_entry _FixtureEntry@0)
  else()
    set(_dll_entry FixtureDllMain)
    set(_exe_entry FixtureEntry)
  endif()
  set(_flags -O1 -s -nostdlib -Wl,--no-insert-timestamp)
  set(_res ${_pe_work}/fixture-${arch}.res.o)
  add_custom_command(OUTPUT ${_res}
    COMMAND ${ZEQ_FIXTURE_RC_${arch}} -I ${_pe_work} -i ${_pe_src}/fixture.rc -o ${_res}
    DEPENDS ${_pe_src}/fixture.rc ${_pe_work}/signature_blob.bin
    VERBATIM)
  add_custom_command(OUTPUT ${ZEQ_PE_FIXTURE_DIR}/dll-${arch}.dll
    COMMAND ${ZEQ_FIXTURE_CC_${arch}} ${_flags} -shared -Wl,--entry,${_dll_entry}
            ${_pe_src}/fixture_dll.c ${_res} -o ${ZEQ_PE_FIXTURE_DIR}/dll-${arch}.dll
    DEPENDS ${_pe_src}/fixture_dll.c ${_res}
    VERBATIM)
  add_custom_command(OUTPUT ${ZEQ_PE_FIXTURE_DIR}/exe-${arch}.exe
    COMMAND ${ZEQ_FIXTURE_CC_${arch}} ${_flags} -Wl,--entry,${_exe_entry} -Wl,--subsystem,console
            ${_pe_src}/fixture_exe.c -o ${ZEQ_PE_FIXTURE_DIR}/exe-${arch}.exe
    DEPENDS ${_pe_src}/fixture_exe.c
    VERBATIM)
  list(APPEND ZEQ_PE_FIXTURES ${ZEQ_PE_FIXTURE_DIR}/dll-${arch}.dll ${ZEQ_PE_FIXTURE_DIR}/exe-${arch}.exe)
endforeach()

add_custom_command(OUTPUT ${ZEQ_PE_FIXTURE_DIR}/driver-i686.sys
  COMMAND ${ZEQ_FIXTURE_CC_i686} -O1 -s -nostdlib -Wl,--no-insert-timestamp -Wl,--entry,_FixtureDriverEntry@8
          -Wl,--subsystem,native ${_pe_src}/fixture_driver.c -o ${_pe_work}/driver-plain.sys
  COMMAND ${Python3_EXECUTABLE} ${_pe_src}/add_marker.py ${_pe_work}/driver-plain.sys
          ${ZEQ_PE_FIXTURE_DIR}/driver-i686.sys
  DEPENDS ${_pe_src}/fixture_driver.c ${_pe_src}/add_marker.py
  VERBATIM)
list(APPEND ZEQ_PE_FIXTURES ${ZEQ_PE_FIXTURE_DIR}/driver-i686.sys)

add_custom_target(trust_pe_fixtures DEPENDS ${ZEQ_PE_FIXTURES})
if(TARGET trust_pe_tests)
  add_dependencies(trust_pe_tests trust_pe_fixtures)
  # The system's own checksum is the reference for FinishPeChecksum.
  target_link_libraries(trust_pe_tests PRIVATE imagehlp)
endif()
