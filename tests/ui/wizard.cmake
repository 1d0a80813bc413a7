# The wizard's own windows on the test display, with the installer's
# pictures, strings and dialogs.
set(_wizard_rc ${CMAKE_CURRENT_SOURCE_DIR}/ui/wizard_test.rc)
zeq_test(ui_wizard_tests WINDOW
  SOURCES ui/message_box_test.cpp ui/page_base_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC} ${_wizard_rc}
  DEPS zeq_wizard zeq_toolkit_test_support)
target_include_directories(ui_wizard_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer ${ZEQ_INSTALLER_ART_DIR})
add_dependencies(ui_wizard_tests zeq_installer_art)
set_source_files_properties(${_wizard_rc} PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})

# The install road's choices and the custom-UI description, no window.
zeq_test(ui_wizard_road_tests
  SOURCES ui/wizard/setup_download_test.cpp ui/wizard/custom_ui_manager_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC}
  DEPS zeq_wizard zeq_toolkit_test_support)
target_include_directories(ui_wizard_road_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer ${CMAKE_CURRENT_SOURCE_DIR}/ui)

# The install and custom pages on a stand-in main dialog, with the signed
# setup stand-in as a carried package at "EXE" 340 (the helper reads it only
# when a test names it). The carried package's folder is one for the whole
# machine, the install page runs the setup program and schedules deletes.
set(_pages_rc ${CMAKE_CURRENT_SOURCE_DIR}/ui/wizard/pages_test.rc)
set(_pages_package_rc ${CMAKE_CURRENT_BINARY_DIR}/pages_carried_package.rc)
file(GENERATE OUTPUT ${_pages_package_rc} CONTENT "340 EXE \"$<TARGET_FILE:ZeqSetupStandin>\"\n")
set_source_files_properties(${_pages_package_rc} PROPERTIES OBJECT_DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZeqSetupStandin.exe)
zeq_test(ui_wizard_page_tests WINDOW LOCKS download-folder setup-mutex reboot-list install-folder
  SOURCES ui/wizard/install_page_test.cpp ui/wizard/custom_page_test.cpp
  RESOURCES ${ZEQ_TEST_STRINGS_RC} ${_pages_rc} ${_pages_package_rc}
  DEPS zeq_wizard zeq_toolkit_test_support)
if(TARGET ui_wizard_page_tests)
  add_dependencies(ui_wizard_page_tests ZeqSetupStandin)
endif()
target_include_directories(ui_wizard_page_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer
                           ${ZEQ_INSTALLER_ART_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/ui)
add_dependencies(ui_wizard_page_tests zeq_installer_art)
set_source_files_properties(${_pages_rc} PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})

# The main dialog and its pages on the test display, with the real engine
# and the installer's theme package (the host tests' UI cabinet) for the
# engine-drawn boxes and progress window. Its main dialog has the
# installer's window class, which a running installer takes for a second
# instance; the screenshots want a display to themselves.
if(TARGET vistels AND TARGET zeq_installer_theme)
  set(_dialog_rc ${CMAKE_CURRENT_SOURCE_DIR}/ui/wizard/wizard_dialog_test.rc)
  zeq_test(ui_wizard_dialog_tests WINDOW COST 200 LOCKS installer-mutex ui-package reboot-list install-folder
    SOURCES ui/wizard/main_dialog_test.cpp
    RESOURCES ${_dialog_rc} ${_host_cab_rc}
    DEPS zeq_wizard zeq_installer zeq_toolkit_test_support)
  target_include_directories(ui_wizard_dialog_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer
                             ${ZEQ_INSTALLER_ART_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/ui)
  add_dependencies(ui_wizard_dialog_tests zeq_installer_art host_test_ui_cab)
  set_source_files_properties(${_dialog_rc} PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})
endif()
