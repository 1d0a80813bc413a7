# The setup-run task and the first-aid tool, with our stand-ins for the
# product's setup program and the maker's first-aid tool (both signed, in
# bin/ beside the tests) and these fixtures in fixtures/setuptask/:
#   FirstmendUnsigned.exe  the first-aid stand-in, not signed
#   FirstmendResource.exe  the same with only the resource-form signature
add_subdirectory(${PROJECT_SOURCE_DIR}/platform/setup ${PROJECT_BINARY_DIR}/platform/setup)
add_subdirectory(${PROJECT_SOURCE_DIR}/platform/firstmend ${PROJECT_BINARY_DIR}/platform/firstmend)

set(_setuptask_fixture_dir ${PROJECT_BINARY_DIR}/fixtures/setuptask)
zeq_program(setuptask_fixture_unsigned SOURCES ${PROJECT_SOURCE_DIR}/platform/firstmend/firstmend_standin.cpp
  DEPS zeq_base_text)
set_target_properties(setuptask_fixture_unsigned PROPERTIES OUTPUT_NAME FirstmendUnsigned
  RUNTIME_OUTPUT_DIRECTORY ${_setuptask_fixture_dir})
target_include_directories(setuptask_fixture_unsigned PRIVATE ${PROJECT_SOURCE_DIR}/platform/setup)
zeq_program(setuptask_fixture_resource SOURCES ${PROJECT_SOURCE_DIR}/platform/firstmend/firstmend_standin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_task_fixtures/resource_signature.rc DEPS zeq_base_text)
set_target_properties(setuptask_fixture_resource PROPERTIES OUTPUT_NAME FirstmendResource
  RUNTIME_OUTPUT_DIRECTORY ${_setuptask_fixture_dir})
target_include_directories(setuptask_fixture_resource PRIVATE ${PROJECT_SOURCE_DIR}/platform/setup)
zeq_sign_target(setuptask_fixture_resource FORM resource)
set(_setuptask_fixtures ZeqSetupStandin FirstmendStandin firstmend_cab setuptask_fixture_unsigned held_file_probe
    setuptask_fixture_resource)

zeq_test_support(zeq_install_task_test_support SOURCES installer/install_task_support.cpp DEPS zeq_setuptask)

# File checks, the notify-window switch and the runs that never start a
# setup program.
zeq_test(install_task_tests
  SOURCES installer/install_task_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC}
  DEPS zeq_install_task_test_support)
target_include_directories(install_task_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer)
add_dependencies(install_task_tests ${_setuptask_fixtures})

# Runs of the setup stand-in (its mutex is machine-wide) and the first-aid
# tool (the product's HKLM keys, roaming application data).
zeq_test(install_task_serial_tests WINDOW LOCKS setup-mutex product-keys
  SOURCES installer/install_task_run_test.cpp installer/firstmend_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC}
  DEPS zeq_install_task_test_support)
target_include_directories(install_task_serial_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer)
add_dependencies(install_task_serial_tests ${_setuptask_fixtures})

# The first-aid tool downloaded from the loopback host.
include(${PROJECT_SOURCE_DIR}/tests/hosts/hosts.cmake)
zeq_cabinet(setuptask_fixture_unsigned_cab OUTPUT ${_setuptask_fixture_dir}/firstmend_unsigned.cab MSZIP
  ENTRIES $<TARGET_FILE:setuptask_fixture_unsigned> Firstmend.exe
  DEPENDS setuptask_fixture_unsigned)
get_property(_setuptask_before DIRECTORY PROPERTY TESTS)
zeq_test(firstmend_download_tests WINDOW LOCKS setup-mutex product-keys
  SOURCES installer/firstmend_download_test.cpp
  DEPS zeq_install_task_test_support)
add_dependencies(firstmend_download_tests ${_setuptask_fixtures} setuptask_fixture_unsigned_cab)
get_property(_setuptask_download_tests DIRECTORY PROPERTY TESTS)
list(REMOVE_ITEM _setuptask_download_tests ${_setuptask_before})
zeq_use_hosts(${_setuptask_download_tests})
# Four phases, most of them repeated, each waiting out a setup program's run.
set_tests_properties(${ZEQ_ARCH}.SetupRunTaskTest.DestroyingARunningTaskEndsItsWaitsAndSilencesIt PROPERTIES TIMEOUT ${ZEQ_LONG_TEST_TIMEOUT})
