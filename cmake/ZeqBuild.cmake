# Common flags and the helpers every subsystem uses to add its targets.
#   zeq_library(name SOURCES ... [DEPS ...])
#   zeq_program(name SOURCES ... [DEPS ...] [CONSOLE])
#   zeq_test(name SOURCES ... [DEPS ...] [RESOURCES ...] [WINDOW] [TIMEOUT s] [SERIAL])
#   zeq_display_tests(test...)  single tests that need the display to themselves
#   zeq_windowless_tests(test...)  tests of a WINDOW program that show no window
#   zeq_must_run(test...)       tests the CI machine must not skip
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Windows XP is the oldest target: the headers then hide what XP lacks, and
# anything newer is looked up at run time with a fallback.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501 WINVER=0x0501)
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wall> $<$<COMPILE_LANGUAGE:C,CXX>:-Wno-unknown-pragmas>)
add_link_options(-static -static-libgcc -static-libstdc++)
# Size over speed: the installer is downloaded before anything else
# happens. The roads whose speed is measured (tools/bench.sh) take
# zeq_speed_flags() instead. Sections per function and datum let the
# linker drop what nothing uses (on i686 little code goes: every
# object's one .eh_frame keeps its functions alive).
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
include(${CMAKE_CURRENT_LIST_DIR}/ZeqDeps.cmake)
if(ZEQ_CONFIG STREQUAL "test")
  add_compile_definitions(ZEQ_TEST_BUILD=1)
endif()
# windres: the .rc files are UTF-8 and carry Chinese texts.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

set(ZEQ_SYSTEM_LIBS
  ole32 oleaut32 uuid shell32 shlwapi user32 gdi32 advapi32 comctl32 comdlg32
  imm32 version wininet ws2_32 userenv credui crypt32 rpcrt4)

# The digests, the signature checks and the download roads stay at -O3,
# where the bench shows -Os costs.
#   zeq_speed_flags(<target>)            every source of the target
#   zeq_speed_flags(SOURCES <files...>)  those sources of this folder
function(zeq_speed_flags first)
  if(first STREQUAL "SOURCES")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-O3>)
  else()
    target_compile_options(${first} PRIVATE $<$<CONFIG:Release>:-O3>)
  endif()
endfunction()

function(zeq_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ZEQ_GENERATED_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${ZEQ_SYSTEM_LIBS})
endfunction()

function(zeq_program name)
  cmake_parse_arguments(A "CONSOLE" "" "SOURCES;DEPS" ${ARGN})
  if(A_CONSOLE)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} WIN32 ${A_SOURCES})
  endif()
  target_link_options(${name} PRIVATE -municode)
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${ZEQ_SYSTEM_LIBS})
endfunction()

# The programs that may run elevated start at trust/program_entry.cpp,
# which locks the DLL search order before the C runtime and our static
# initialisers run; every program built from startup/main.cpp or
# viewer/main.cpp takes it.
function(zeq_entry_locks_dll_search target)
  if(ZEQ_ARCH STREQUAL "i686")
    set(entry _ZeqProgramEntry)
  else()
    set(entry ZeqProgramEntry)
  endif()
  target_link_options(${target} PRIVATE -Wl,-u,${entry} -Wl,-e,${entry})
endfunction()

# Every test that shows a window, moves the pointer or reads pixels, hover
# or focus shares the session's one X display with the others: they take
# its lock, so that none runs beside another, and testmain.cpp parks the
# pointer in a far corner before each of them.
function(zeq_display_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK display)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ZEQ_TEST_HOLDS_DISPLAY=1)
endfunction()

# Tests of a WINDOW program that make no visible window: no need to wait
# for the display.
function(zeq_windowless_tests)
  foreach(test ${ARGN})
    foreach(property RESOURCE_LOCK ENVIRONMENT)
      get_property(values TEST ${test} PROPERTY ${property})
      list(REMOVE_ITEM values display ZEQ_TEST_HOLDS_DISPLAY=1)
      set_property(TEST ${test} PROPERTY ${property} ${values})
    endforeach()
  endforeach()
endfunction()

# A skip of these on the CI machine is a failure (tools/test.sh): what makes
# them skip elsewhere is set up there.
function(zeq_must_run)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS must-run)
endfunction()

# A GoogleTest program; each TEST becomes one CTest test run under Wine.
# WINDOW marks programs whose tests make top-level windows (they take the
# display, above); SERIAL ones never run beside another test. A test that
# calls GTEST_SKIP shows as skipped, not passed (the line tests/wine/run-test
# prints for a run whose own main said so).
function(zeq_test name)
  cmake_parse_arguments(A "WINDOW;SERIAL" "TIMEOUT" "SOURCES;DEPS;RESOURCES" ${ARGN})
  if(NOT ZEQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_RESOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zeq_testmain ${ZEQ_SYSTEM_LIBS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(labels ${ZEQ_ARCH})
  if(A_WINDOW)
    list(APPEND labels window)
  endif()
  gtest_add_tests(TARGET ${name} SOURCES ${A_SOURCES} TEST_PREFIX "${ZEQ_ARCH}." TEST_LIST added)
  set_tests_properties(${added} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}"
    SKIP_REGULAR_EXPRESSION "run-test: skipped [0-9]")
  if(A_WINDOW)
    zeq_display_tests(${added})
  endif()
  if(A_SERIAL)
    set_tests_properties(${added} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
