# The toolkit's images, fonts and the installer's pictures on real windows.
# The program carries the pictures the way the installer does, and checks
# the installer's own resources too.
set(_toolkit_rc ${CMAKE_CURRENT_SOURCE_DIR}/ui/toolkit_test.rc)
set_source_files_properties(${_toolkit_rc} PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})
zeq_test(ui_toolkit_tests WINDOW
  SOURCES ui/toolkit_images_test.cpp ui/toolkit_fonts_test.cpp
  RESOURCES ${_toolkit_rc} ${ZEQ_TEST_STRINGS_RC}
  DEPS zeq_toolkit)
target_include_directories(ui_toolkit_tests PRIVATE ${ZEQ_INSTALLER_ART_DIR} ${PROJECT_SOURCE_DIR}/resources/installer)
add_dependencies(ui_toolkit_tests zeq_installer_art ZeqInstaller)
