# The self-drawn controls, their drawing layer and the component list, on
# real windows, over the installer's own pictures.
zeq_test(ui_controls_tests WINDOW
  SOURCES ui/controls_test.cpp ui/scroll_window_test.cpp
  RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/controls_test.rc
  DEPS zeq_toolkit)
target_include_directories(ui_controls_tests PRIVATE ${ZEQ_INSTALLER_ART_DIR})
add_dependencies(ui_controls_tests zeq_installer_art)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/ui/controls_test.rc PROPERTIES OBJECT_DEPENDS ${ZEQ_INSTALLER_ART_RC})
