# Tests of the agreement viewer and of the OS-version record it reads.

# Prints the version record of its own process; the tests run it in
# prefixes set to one Windows version each.
zeq_program(osversion_probe CONSOLE SOURCES ${CMAKE_CURRENT_LIST_DIR}/osversion_probe.cpp DEPS zeq_osversion)

zeq_test(osversion_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_version_test.cpp
  DEPS zeq_osversion)
add_dependencies(osversion_tests osversion_probe)

if(TARGET Covenview)
  zeq_test(viewer_unit_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_startup_test.cpp
    RESOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_unit.rc
    DEPS zeq_viewer)
  add_dependencies(viewer_unit_tests trust_trusted_load_fixtures)
endif()

# The viewer as tests start it, and a variant of it whose carried engine
# library was damaged after signing.
if(TARGET Covenview)
  set(ZEQ_VIEWER_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures/viewer)
  add_custom_command(OUTPUT ${ZEQ_VIEWER_FIXTURE_DIR}/vistels.dll
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEQ_VIEWER_FIXTURE_DIR}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py -q --openssl ${ZEQ_OPENSSL} pe
            --keys ${ZEQ_SIGN_KEYS_DIR} --flip-byte 8192 -o ${ZEQ_VIEWER_FIXTURE_DIR}/vistels.dll
            ${ZEQ_VIEWER_ENGINE_DIR}/vistels.dll
    DEPENDS vistels ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py
    VERBATIM)
  add_custom_target(viewer_damaged_engine DEPENDS ${ZEQ_VIEWER_FIXTURE_DIR}/vistels.dll)
  set(_damaged_rc ${CMAKE_CURRENT_LIST_DIR}/covenview_damaged.rc)
  zeq_program(Covenview_damaged SOURCES ${PROJECT_SOURCE_DIR}/viewer/main.cpp ${_damaged_rc} DEPS zeq_viewer)
  zeq_entry_locks_dll_search(Covenview_damaged)
  zeq_viewer_resources(Covenview_damaged ${ZEQ_VIEWER_FIXTURE_DIR})
  add_dependencies(Covenview_damaged viewer_damaged_engine)
  set_property(SOURCE ${_damaged_rc} APPEND PROPERTY OBJECT_DEPENDS ${ZEQ_VIEWER_FIXTURE_DIR}/vistels.dll
    ${ZEQ_VIEWER_ART_DIR}/Covenview.ico ${ZEQ_VIEWER_ART_DIR}/theme_cv.xml ${ZEQ_VIEWER_ART_DIR}/Covenview.ui
    ${ZEQ_VIEWER_RC})
  zeq_sign_target(Covenview_damaged)

  zeq_test(viewer_e2e_tests WINDOW LOCKS viewer-keys
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_e2e_test.cpp)
  add_dependencies(viewer_e2e_tests Covenview Covenview_damaged vistels trust_trusted_load_fixtures)
endif()

if(TARGET Covenview)
  zeq_test(viewer_serial_tests WINDOW LOCKS viewer-keys
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer_serial_test.cpp)
  add_dependencies(viewer_serial_tests Covenview vistels)
endif()
