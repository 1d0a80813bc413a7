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
if(TARGET ui_toolkit_tests)
  zeq_windowless_tests(
    ${ZEQ_ARCH}.Fonts.VistaOrLaterFollowsTheReportedMajorVersion
    ${ZEQ_ARCH}.Fonts.ThemeFaceFollowsThePreferenceOverTheFacesFound
    ${ZEQ_ARCH}.Fonts.ThemeManagerInitByVersion
    ${ZEQ_ARCH}.Fonts.CommonFontsByIndexAndVersion
    ${ZEQ_ARCH}.Fonts.CommonFontsGoWithTheirSet
    ${ZEQ_ARCH}.GdiplusBinding.LoadsFromTheSystemFolderAndResolvesEveryEntry
    ${ZEQ_ARCH}.InstallerArt.EveryPictureLoadsWithItsSizeAndWholeFrames
    ${ZEQ_ARCH}.InstallerArt.TheInstallerCarriesEveryPictureTheIconAndTheTemplateFace
    ${ZEQ_ARCH}.ImageLifetime.LoadingAndReleasingAddsNoFileToTheTemporaryFolder)
endif()

# What the toolkit's and the wizard's window tests share, compiled once.
zeq_test_support(zeq_toolkit_test_support SOURCES ui/toolkit_test_support.cpp DEPS zeq_toolkit)

# The animation player and the drop shadow in real windows, over the same
# pictures.
zeq_test(ui_toolkit_window_tests WINDOW
  SOURCES ui/animate_player_test.cpp ui/shadow_edge_test.cpp
  RESOURCES ${_toolkit_rc}
  DEPS zeq_toolkit_test_support)
if(TARGET ui_toolkit_window_tests)
  target_include_directories(ui_toolkit_window_tests PRIVATE ${ZEQ_INSTALLER_ART_DIR})
  add_dependencies(ui_toolkit_window_tests zeq_installer_art)
endif()
