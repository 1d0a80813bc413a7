# The wizard's own windows on the test display, with the installer's
# pictures, strings and dialogs.
set(_wizard_rc ${CMAKE_CURRENT_SOURCE_DIR}/ui/wizard_test.rc)
zeq_test(ui_wizard_tests WINDOW
  SOURCES ui/message_box_test.cpp ui/page_base_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC} ${_wizard_rc}
  DEPS zeq_wizard)
target_include_directories(ui_wizard_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer ${ZEQ_INSTALLER_ART_DIR})
add_dependencies(ui_wizard_tests zeq_installer_art)
set_source_files_properties(${_wizard_rc} PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})
