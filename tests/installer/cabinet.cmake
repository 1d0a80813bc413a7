# The cabinet library's tests, through the system's Cabinet.dll. Their
# archives are written by tools/make_cab.py at build time into
# fixtures/cabinet/ next to bin/.
if(ZEQ_BUILD_TESTS)
  set(_cab_fixture_dir ${PROJECT_BINARY_DIR}/fixtures/cabinet)
  set(_cab_fixture_script ${CMAKE_CURRENT_LIST_DIR}/cabinet_fixtures.py)
  add_custom_command(OUTPUT ${_cab_fixture_dir}/stamp
    COMMAND ${Python3_EXECUTABLE} ${_cab_fixture_script} ${_cab_fixture_dir}
    DEPENDS ${_cab_fixture_script} ${ZEQ_MAKE_CAB}
    COMMENT "Writing the cabinet test fixtures"
    VERBATIM)
  add_custom_target(cabinet_fixtures DEPENDS ${_cab_fixture_dir}/stamp)

  zeq_test(cabinet_tests
    SOURCES installer/cabinet_test.cpp
    DEPS zeq_cabinet)
  add_dependencies(cabinet_tests cabinet_fixtures)
endif()
