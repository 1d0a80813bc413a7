# The UI engine: its readers linked in (packages, layouts), and the built
# vistels.dll driven through its class objects in real windows.
#   fixtures/vistels/staged/            the test skin as files (what the package must hold)
#   fixtures/vistels/themes/TestSkin/TestSkin.ui   the same folder as a package (built by our tool)
#   fixtures/vistels/themes/theme_test.xml         the theme document
set(_vst_src ${CMAKE_CURRENT_LIST_DIR}/vistels_fixtures)
set(_vst_out ${PROJECT_BINARY_DIR}/fixtures/vistels)
set(_vst_staged ${_vst_out}/staged)
set(_vst_stamp ${CMAKE_CURRENT_BINARY_DIR}/vistels_staged.stamp)
file(GLOB _vst_inputs CONFIGURE_DEPENDS ${_vst_src}/skin/*.xml)
add_custom_command(OUTPUT ${_vst_stamp}
  COMMAND ${Python3_EXECUTABLE} ${_vst_src}/stage.py ${_vst_src}/skin ${_vst_src}/theme_test.xml
          ${_vst_staged} ${_vst_out}/themes/theme_test.xml --no-bom NoMark.xml
  COMMAND ${CMAKE_COMMAND} -E touch ${_vst_stamp}
  DEPENDS ${_vst_src}/stage.py ${_vst_src}/theme_test.xml ${_vst_inputs}
  VERBATIM)
add_custom_command(OUTPUT ${_vst_out}/themes/TestSkin/TestSkin.ui
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vst_out}/themes/TestSkin
  COMMAND ${Python3_EXECUTABLE} ${ZEQ_THEME_PKG_TOOL} --skin-version 1.0.0.1011
          ${_vst_out}/themes/TestSkin/TestSkin.ui ${_vst_staged}
  DEPENDS ${_vst_stamp} ${ZEQ_THEME_PKG_TOOL}
  VERBATIM)
add_custom_target(vistels_fixtures DEPENDS ${_vst_out}/themes/TestSkin/TestSkin.ui)

zeq_test(vistels_reader_tests
  SOURCES platform/vistels_package_test.cpp platform/vistels_layout_test.cpp
  DEPS zeq_vistels_core)
add_dependencies(vistels_reader_tests vistels_fixtures)

zeq_test(vistels_window_tests WINDOW
  SOURCES platform/vistels_window_test.cpp
  DEPS)
target_link_libraries(vistels_window_tests PRIVATE zeq_engine_api)
add_dependencies(vistels_window_tests vistels vistels_fixtures)
