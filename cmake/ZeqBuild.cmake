# Common flags and the helpers every subsystem uses to add its targets.
#   zeq_library(name SOURCES ... [DEPS ...])
#   zeq_program(name SOURCES ... [DEPS ...] [CONSOLE])
#   zeq_test(name SOURCES ... [DEPS ...] [RESOURCES ...] [WINDOW] [LONG] [LOCKS lock...] [COST n] [SERIAL])
#   zeq_test_support(name SOURCES ... [DEPS ...])  helpers several test programs link
#   zeq_display_tests(test...)  single tests that need the session's input to themselves
#   zeq_hidden_window_tests(test...)  tests whose windows stay hidden
#   zeq_windowless_tests(test...)  tests of a WINDOW program that show no window
#   zeq_must_run(test...)       tests the CI machine must not skip
include_guard(GLOBAL)

# Every test's time limit is a hang guard, never a race: far beyond the
# longest the test took in a full run on a heavily loaded machine. The
# tests that wait out whole setup runs or make many 10 MiB transfers take
# the long one: LONG here, or TIMEOUT where a single test needs it
# (docs/testing.md#time-limits lists them).
set(ZEQ_TEST_TIMEOUT 600 CACHE INTERNAL "")
set(ZEQ_LONG_TEST_TIMEOUT 1800 CACHE INTERNAL "")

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
include(${CMAKE_CURRENT_LIST_DIR}/ZeqReproducible.cmake)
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
# viewer/main.cpp takes it. Its load configuration (the search order of
# the program's static imports) is kept by the link and entered in the
# data directory after it, which GNU ld leaves empty: before the release
# build strips the symbol table and before the signature, so this must
# come before zeq_sign_target.
function(zeq_entry_locks_dll_search target)
  if(ZEQ_ARCH STREQUAL "i686")
    set(entry _ZeqProgramEntry)
    set(config __load_config_used)
  else()
    set(entry ZeqProgramEntry)
    set(config _load_config_used)
  endif()
  get_target_property(finished ${target} ZEQ_SIGN_STEPS)
  if(finished)
    message(FATAL_ERROR "zeq_entry_locks_dll_search(${target}) must come before zeq_sign_target(${target})")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  target_link_options(${target} PRIVATE -Wl,-u,${entry} -Wl,-e,${entry} -Wl,-u,${config})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/set-load-config.py $<TARGET_FILE:${target}>
    COMMENT "Entering ${target}'s load configuration in its data directory"
    VERBATIM)
endfunction()

# Every test that shows a window, moves the pointer or reads pixels, hover
# or focus has the session's input to itself: the pointer, the pixels, the
# foreground window, the focus and the keyboard's target are the Wine
# session's one desktop's. These tests take all ZEQ_INPUT_SLOTS slots of
# CTest's resource "input" (tools/with-wine.sh's spec), so that none runs
# beside another; testmain.cpp parks the pointer in a far corner before
# each of them.
set(ZEQ_INPUT_SLOTS 64 CACHE INTERNAL "")
function(zeq_display_tests)
  set_property(TEST ${ARGN} PROPERTY RESOURCE_GROUPS input:${ZEQ_INPUT_SLOTS})
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ZEQ_TEST_HOLDS_DISPLAY=1)
endfunction()

# Tests whose windows stay hidden (the silent install road: no window of
# theirs takes the foreground, the focus or the keyboard) and that read
# neither the focus nor the pointer: beside the tests above, one at a time
# (CTest's resource "display").
function(zeq_hidden_window_tests)
  zeq_windowless_tests(${ARGN})
  set_property(TEST ${ARGN} PROPERTY RESOURCE_GROUPS display:1)
endfunction()

# Tests of a WINDOW program that make no visible window: no need to wait
# for the display.
function(zeq_windowless_tests)
  set_property(TEST ${ARGN} PROPERTY RESOURCE_GROUPS)
  foreach(test ${ARGN})
    get_property(values TEST ${test} PROPERTY ENVIRONMENT)
    list(REMOVE_ITEM values ZEQ_TEST_HOLDS_DISPLAY=1)
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${values})
  endforeach()
endfunction()

# A skip of these on the CI machine is a failure (tools/test.sh): what makes
# them skip elsewhere is set up there.
function(zeq_must_run)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS must-run)
endfunction()

# A GoogleTest program; each TEST becomes one CTest test run under Wine.
# WINDOW marks programs whose tests make top-level windows (they take a
# display, above). LOCKS names what the tests share with others in one
# Wine session (one machine): a named object, a machine-wide key or
# folder (zeq_lock_names below); tests holding the same lock never run
# beside each other. LONG takes the long time limit (above). COST starts the long ones first. SERIAL tests change
# what every process started meanwhile inherits: they run alone. A test
# that calls GTEST_SKIP shows as skipped, not passed (the line
# tests/wine/run-test prints for a run whose own main said so).
function(zeq_test name)
  cmake_parse_arguments(A "WINDOW;SERIAL;LONG" "COST" "SOURCES;DEPS;RESOURCES;LOCKS" ${ARGN})
  if(NOT ZEQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_RESOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zeq_testmain ${ZEQ_SYSTEM_LIBS})
  target_precompile_headers(${name} REUSE_FROM zeq_testmain)
  set(A_TIMEOUT ${ZEQ_TEST_TIMEOUT})
  if(A_LONG)
    set(A_TIMEOUT ${ZEQ_LONG_TEST_TIMEOUT})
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
  if(A_LOCKS)
    zeq_test_locks(${A_LOCKS} TESTS ${added})
  endif()
  if(A_COST)
    set_tests_properties(${added} PROPERTIES COST ${A_COST})
  endif()
  if(A_SERIAL)
    set_tests_properties(${added} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# Helpers that several test programs link, compiled once: a static library
# with the tests' flags and precompiled header.
#   zeq_test_support(name SOURCES ... [DEPS ...])
function(zeq_test_support name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZEQ_BUILD_TESTS)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS} zeq_testmain ${ZEQ_SYSTEM_LIBS})
  target_precompile_headers(${name} REUSE_FROM zeq_testmain)
endfunction()

# What tests of one Wine session share, one lock each:
#   installer-mutex  the installer's named mutex, its main window's class (what a second
#                    instance looks for) and its boxes' title (every run of the real program)
#   logon-locks      the relaunch road's machine-wide logon locks
#   setup-mutex      the setup program's named mutex and the setup run's boxes (runs of
#                    the setup stand-in)
#   product-keys     the product's HKLM keys (App Paths, its settings) and C:\wardmon
#   console-keys     the console client's HKLM keys (tokens, clock offset, partner, backup address)
#   download-folder  the fixed folder the setup program and packages are downloaded to
#   ui-package       the UI package's fixed application-data folder
#   reboot-list      the machine's pending-rename value (deletes at the next boot)
#   host-rules       a fixed rules file of the loopback hosts' control folder, and the
#                    installer's fixed paths on the hosts, whose requests the tests count
#   viewer-keys      the viewer's HKCU settings: the Compatibility Assistant key it writes
#                    to and the Windows version Wine tells Covenview.exe (every test that
#                    starts the real viewer)
#   install-folder   the system drive's default install folder (Program Files\Zeq), whose
#                    levels the default-folder search makes and takes away again
#   disk-detector-key  the disk detector's machine-wide HKLM "raid" value
set(ZEQ_LOCK_NAMES installer-mutex logon-locks setup-mutex product-keys console-keys download-folder ui-package
  reboot-list host-rules viewer-keys install-folder disk-detector-key CACHE INTERNAL "")
#   zeq_test_locks(lock... TESTS test...)
function(zeq_test_locks)
  cmake_parse_arguments(A "" "" "TESTS" ${ARGN})
  foreach(lock ${A_UNPARSED_ARGUMENTS})
    if(NOT lock IN_LIST ZEQ_LOCK_NAMES)
      message(FATAL_ERROR "zeq_test_locks: no lock named ${lock} (ZEQ_LOCK_NAMES)")
    endif()
  endforeach()
  set_property(TEST ${A_TESTS} APPEND PROPERTY RESOURCE_LOCK ${A_UNPARSED_ARGUMENTS})
endfunction()

# A real run of the installer: its mutex, its logon locks, the setup
# run's, the product's and the console client's keys it reads, the folders
# it downloads and unpacks to, the default install folder it searches for
# and the deletes it schedules at its end.
set(ZEQ_INSTALLER_RUN_LOCKS installer-mutex logon-locks setup-mutex product-keys console-keys download-folder ui-package reboot-list
  install-folder CACHE INTERNAL "")
