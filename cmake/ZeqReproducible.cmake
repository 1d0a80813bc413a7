# The release build makes the same bytes from the same commit, keys and
# toolchain, in whatever folder the clone lies and whenever it is built:
#   - every step that writes a time into a release output (the linker's
#     in a library's export directory, strip's and objcopy's in the PE
#     header, which replaces the linker's there, the signature trailer's
#     signing time, the cabinets' file times) runs under
#     tools/source-date.sh, which sets SOURCE_DATE_EPOCH to the commit's
#     time unless the build's environment has one already;
#   - the compilers record the source, build and dependency folders under
#     fixed names (-ffile-prefix-map): a __FILE__ in a message or an
#     assertion, and debug information when a build asks for it (with the
#     CRC of the .debug file that the stripped binary's debug link
#     carries), name no folder of the clone.
# ZEQ_WITH_SOURCE_DATE is the prefix for such steps' commands (empty in
# the test configuration), ZEQ_SOURCE_DATE_STAMP a file that changes with
# the commit's time, for the steps to depend on.
include_guard(GLOBAL)

set(ZEQ_WITH_SOURCE_DATE "")
set(ZEQ_SOURCE_DATE_STAMP "")
if(NOT ZEQ_CONFIG STREQUAL "release")
  return()
endif()

find_package(Git QUIET)
set(_epoch "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0 AND _out MATCHES "^[0-9]+$")
    set(_epoch ${_out})
    # A commit, an amend or a checkout moves HEAD: configure then runs
    # again and takes the new commit's time.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" _heads "${_out}")
    foreach(_head IN LISTS _heads)
      get_filename_component(_head "${_head}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      if(EXISTS "${_head}")
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_head}")
      endif()
    endforeach()
  endif()
endif()
if(_epoch STREQUAL "")
  message(STATUS "No commit time (the source is no git checkout): release outputs carry the build's time "
                 "unless SOURCE_DATE_EPOCH is set")
endif()

set(ZEQ_WITH_SOURCE_DATE sh ${PROJECT_SOURCE_DIR}/tools/source-date.sh "${_epoch}")
set(ZEQ_SOURCE_DATE_STAMP ${PROJECT_BINARY_DIR}/source-date-epoch.txt)
# Written only when it changes: what depends on it is redone then alone.
file(CONFIGURE OUTPUT ${ZEQ_SOURCE_DATE_STAMP} CONTENT "${_epoch}\n")
set(CMAKE_C_LINKER_LAUNCHER ${ZEQ_WITH_SOURCE_DATE})
set(CMAKE_CXX_LINKER_LAUNCHER ${ZEQ_WITH_SOURCE_DATE})

# The build folder lies inside the source folder: its map comes last, so
# that GCC, which takes the last matching map, names it as itself.
add_compile_options(
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/zeq/src>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${ZEQ_DEPS_DIR}=/zeq/deps>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=/zeq/build>)
