# Resource unpacking and the viewer launch. The test programs carry the
# installer's resource ids and types; their cabinets are made here in
# fixtures/unpack/ next to bin/:
#   licence.cab, privacy.cab  the real documents
#   viewer.cab                a signed probe as Covenview.exe
#   viewer_unsigned.cab       the same probe, unsigned
#   ui.cab                    the three files of a UI package (dummy bytes)
#   truncated.cab             the first half of ui.cab
if(NOT ZEQ_BUILD_TESTS)
  return()
endif()
set(_unpack_dir ${PROJECT_BINARY_DIR}/fixtures/unpack)
set(_unpack_src ${CMAKE_CURRENT_LIST_DIR}/unpack_fixtures)
set(_docs ${PROJECT_SOURCE_DIR}/resources/documents)

add_executable(unpack_viewer_probe WIN32 ${_unpack_src}/viewer_probe.cpp)
target_link_options(unpack_viewer_probe PRIVATE -municode)
set_target_properties(unpack_viewer_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_unpack_dir}/signed)
zeq_sign_target(unpack_viewer_probe)
add_executable(unpack_viewer_probe_unsigned WIN32 ${_unpack_src}/viewer_probe.cpp)
target_link_options(unpack_viewer_probe_unsigned PRIVATE -municode)
set_target_properties(unpack_viewer_probe_unsigned PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_unpack_dir}/unsigned)

file(MAKE_DIRECTORY ${_unpack_dir})
configure_file(${_docs}/licence.rtf ${_unpack_dir}/licence.rtf COPYONLY)
configure_file(${_docs}/privacy.rtf ${_unpack_dir}/privacy.rtf COPYONLY)
zeq_cabinet(unpack_cab_licence OUTPUT ${_unpack_dir}/licence.cab MSZIP ENTRIES ${_docs}/licence.rtf licence.rtf)
zeq_cabinet(unpack_cab_privacy OUTPUT ${_unpack_dir}/privacy.cab ENTRIES ${_docs}/privacy.rtf privacy.rtf)
zeq_cabinet(unpack_cab_viewer OUTPUT ${_unpack_dir}/viewer.cab
  ENTRIES $<TARGET_FILE:unpack_viewer_probe> Covenview.exe DEPENDS unpack_viewer_probe)
zeq_cabinet(unpack_cab_viewer_unsigned OUTPUT ${_unpack_dir}/viewer_unsigned.cab
  ENTRIES $<TARGET_FILE:unpack_viewer_probe_unsigned> Covenview.exe DEPENDS unpack_viewer_probe_unsigned)
zeq_cabinet(unpack_cab_ui OUTPUT ${_unpack_dir}/ui.cab MSZIP
  ENTRIES ${_unpack_src}/viewer_probe.cpp vistels.dll
          ${_docs}/licence.rtf themes/theme_VurUruroroZoz.xml
          ${_docs}/privacy.rtf themes/VurUruroroZoz/VurUruroroZoz.ui)
add_custom_command(OUTPUT ${_unpack_dir}/truncated.cab
  COMMAND ${Python3_EXECUTABLE} -c "import sys; d = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(d[:len(d) // 2])"
          ${_unpack_dir}/ui.cab ${_unpack_dir}/truncated.cab
  DEPENDS unpack_cab_ui ${_unpack_dir}/ui.cab VERBATIM)
add_custom_target(unpack_cab_truncated DEPENDS ${_unpack_dir}/truncated.cab)

function(_zeq_unpack_test name viewer_cab source)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT
"324 CAB \"${_unpack_dir}/ui.cab\"
326 LICENCE \"${_unpack_dir}/licence.cab\"
327 PRIVACY \"${_unpack_dir}/privacy.cab\"
328 VIEWER \"${_unpack_dir}/${viewer_cab}\"
901 CAB \"${_unpack_dir}/truncated.cab\"
")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
    "${_unpack_dir}/ui.cab;${_unpack_dir}/licence.cab;${_unpack_dir}/privacy.cab;${_unpack_dir}/${viewer_cab};${_unpack_dir}/truncated.cab")
  zeq_test(${name} ${ARGN} SOURCES ${source} RESOURCES ${rc} DEPS zeq_unpack)
  add_dependencies(${name} unpack_cab_licence unpack_cab_privacy unpack_cab_viewer unpack_cab_viewer_unsigned
                   unpack_cab_ui unpack_cab_truncated held_file_probe)
endfunction()

# The application-data package folder and the reboot list are shared by the
# whole prefix.
_zeq_unpack_test(installer_unpack_tests viewer.cab installer/unpack_test.cpp LOCKS ui-package reboot-list)
_zeq_unpack_test(installer_unpack_untrusted_tests viewer_unsigned.cab installer/unpack_untrusted_test.cpp)
