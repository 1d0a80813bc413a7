# The animation player and the drop shadow in real windows, with the
# installer's pictures in the test program's resources.
zeq_test(ui_toolkit_window_tests WINDOW
  SOURCES ui/animate_player_test.cpp ui/shadow_edge_test.cpp ui/toolkit_test_support.cpp
  RESOURCES ${ZEQ_INSTALLER_ART_RC}
  DEPS zeq_toolkit)
if(TARGET ui_toolkit_window_tests)
  target_include_directories(ui_toolkit_window_tests PRIVATE ${ZEQ_INSTALLER_ART_DIR})
  add_dependencies(ui_toolkit_window_tests zeq_installer_art)
  set_source_files_properties(${ZEQ_INSTALLER_ART_RC} PROPERTIES GENERATED TRUE)
endif()
