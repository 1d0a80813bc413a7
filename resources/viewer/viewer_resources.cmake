# The agreement viewer's resources: icon, theme and UI package made from
# this folder at build time, plus the engine library of this build.
#   ZEQ_VIEWER_RC                      the .rc to list in a program's sources
#   zeq_viewer_resources(target dir)   compiles it into target with the
#                                      vistels.dll found in dir
include_guard(GLOBAL)

# Seen by the tests' folder too.
set(ZEQ_VIEWER_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(ZEQ_VIEWER_RC ${CMAKE_CURRENT_LIST_DIR}/Covenview.rc CACHE INTERNAL "")
set(ZEQ_VIEWER_ART_DIR ${PROJECT_BINARY_DIR}/viewer_art CACHE INTERNAL "")
# The engine is the stand-in of this build, or the maker's one a release
# takes (cmake/ZeqPlatformBinaries.cmake).
if(ZEQ_PLATFORM_BINARY_vistels.dll)
  set(ZEQ_VIEWER_ENGINE_DIR ${ZEQ_PLATFORM_BINARIES_STAGE} CACHE INTERNAL "")
else()
  set(ZEQ_VIEWER_ENGINE_DIR ${PROJECT_BINARY_DIR}/bin CACHE INTERNAL "")
endif()

set(_art_outputs
  ${ZEQ_VIEWER_ART_DIR}/Covenview.ico ${ZEQ_VIEWER_ART_DIR}/theme_cv.xml ${ZEQ_VIEWER_ART_DIR}/ui/MainWnd.xml
  ${ZEQ_VIEWER_ART_DIR}/ui/image/btn_close.png ${ZEQ_VIEWER_ART_DIR}/ui/image/btn_min.png
  ${ZEQ_VIEWER_ART_DIR}/ui/image/scrollv/scrollbar_thumb.png ${ZEQ_VIEWER_ART_DIR}/ui/image/window_shadow.png)
add_custom_command(OUTPUT ${_art_outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZEQ_VIEWER_ART_DIR}/ui
  COMMAND ${Python3_EXECUTABLE} ${ZEQ_VIEWER_RESOURCE_DIR}/make_viewer_art.py ${ZEQ_VIEWER_RESOURCE_DIR}
          ${ZEQ_VIEWER_ART_DIR}
  DEPENDS ${ZEQ_VIEWER_RESOURCE_DIR}/make_viewer_art.py ${ZEQ_VIEWER_RESOURCE_DIR}/MainWnd.xml
          ${ZEQ_VIEWER_RESOURCE_DIR}/theme_cv.xml
  VERBATIM)
# No skin version in the package: the archive ends without a comment.
add_custom_command(OUTPUT ${ZEQ_VIEWER_ART_DIR}/Covenview.ui
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/make_theme_pkg.py ${ZEQ_VIEWER_ART_DIR}/Covenview.ui
          ${ZEQ_VIEWER_ART_DIR}/ui
  DEPENDS ${_art_outputs} ${PROJECT_SOURCE_DIR}/tools/make_theme_pkg.py
  VERBATIM)
add_custom_target(viewer_art DEPENDS ${_art_outputs} ${ZEQ_VIEWER_ART_DIR}/Covenview.ui)

function(zeq_viewer_resources target engine_dir)
  # windres looks for the files an .rc names along its include path.
  target_include_directories(${target} PRIVATE ${engine_dir} ${ZEQ_VIEWER_ART_DIR} ${ZEQ_VIEWER_RESOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/viewer)
  add_dependencies(${target} viewer_art vistels)
endfunction()
set_property(SOURCE ${ZEQ_VIEWER_RC} APPEND PROPERTY OBJECT_DEPENDS
  ${ZEQ_VIEWER_ART_DIR}/Covenview.ico ${ZEQ_VIEWER_ART_DIR}/theme_cv.xml ${ZEQ_VIEWER_ART_DIR}/Covenview.ui
  ${ZEQ_VIEWER_ENGINE_DIR}/vistels.dll ${ZEQ_VIEWER_RESOURCE_DIR}/Covenview.manifest)
