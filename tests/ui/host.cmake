# The window framework on its own.
zeq_test(ui_wtl_tests WINDOW
  SOURCES ui/wtl_test.cpp
  RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/wtl_test.rc
  DEPS zeq_wtl)
target_link_libraries(ui_wtl_tests PRIVATE zeq_engine_api)
if(TARGET ui_wtl_tests)
  zeq_windowless_tests(
    ${ZEQ_ARCH}.WindowFramework.MessageLoopAsksFiltersNewestFirstAndRunsIdleHandlersWhenEmpty
    ${ZEQ_ARCH}.WindowFramework.AppModuleKeepsOneLoopPerThread
    ${ZEQ_ARCH}.EventSink.ArgumentsArriveInParameterOrderFromTheReversedArray
    ${ZEQ_ARCH}.EventSink.ConvertsCompatibleArgumentsAndRefusesBadCalls
    ${ZEQ_ARCH}.ConnectionPoints.AdviseAndUnadviseReachTheSourcesConnectionPoint
    ${ZEQ_ARCH}.ConnectionPoints.AdviseFailsWithoutAMatchingConnectionPoint
    ${ZEQ_ARCH}.ComPointer.CountsEveryCopyAndReleasesOnce)
endif()

# The host with the real engine and the installer's theme package, carried
# as this program's UI cabinet the way the installer carries it.
if(TARGET vistels AND TARGET zeq_installer_theme)
  set(_host_cab ${CMAKE_CURRENT_BINARY_DIR}/host_ui.cab)
  zeq_cabinet(host_test_ui_cab OUTPUT ${_host_cab} MSZIP
    ENTRIES $<TARGET_FILE:vistels> vistels.dll
            ${ZEQ_INSTALLER_THEME_XML} themes/theme_VurUruroroZoz.xml
            ${ZEQ_INSTALLER_THEME_PACKAGE} themes/VurUruroroZoz/VurUruroroZoz.ui
    DEPENDS vistels zeq_installer_theme)
  set(_host_cab_rc ${CMAKE_CURRENT_BINARY_DIR}/host_ui_cab.rc)
  file(GENERATE OUTPUT ${_host_cab_rc} CONTENT "324 CAB \"${_host_cab}\"\n")
  set_source_files_properties(${_host_cab_rc} PROPERTIES OBJECT_DEPENDS ${_host_cab})

  # The UI package's folder is the machine's one.
  zeq_test(ui_host_tests WINDOW LOCKS ui-package reboot-list
    SOURCES ui/ui_host_test.cpp ui/engine_windows_test.cpp ui/host_test_support.cpp
    RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui/host_test.rc ${ZEQ_TEST_STRINGS_RC} ${_host_cab_rc}
    DEPS zeq_toolkit)
  target_include_directories(ui_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer ${ZEQ_INSTALLER_THEME_ART_DIR})
  add_dependencies(ui_host_tests host_test_ui_cab)
endif()

# Start-up of the real program as far as the UI package goes.
zeq_test(ui_startup_tests WINDOW LOCKS ${ZEQ_INSTALLER_RUN_LOCKS}
  SOURCES ui/host_startup_test.cpp
  DEPS zeq_unpack)
add_dependencies(ui_startup_tests ZeqInstaller)
