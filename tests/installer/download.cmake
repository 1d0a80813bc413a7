# The download task and the P2SP engine binding against the loopback hosts,
# and start-up's engine step run end to end. Test programs carry the engine
# (206) and the network library (329) as the installer does, from the
# installer's own cabinets. Engine variants for the trust exits are made in
# fixtures/download/:
#   unsigned/ZeqP2SP.dll   no signature: the trusted loader's damaged-file box
#   resource/ZeqP2SP.dll   the resource signature form: refused without a box
if(NOT ZEQ_BUILD_TESTS OR NOT TARGET zeqp2sp_standin OR NOT TARGET zeqnetbase_standin)
  return()
endif()
set(_dl_dir ${PROJECT_BINARY_DIR}/fixtures/download)
set(_cabs ${PROJECT_BINARY_DIR}/cabs)

zeq_p2sp_engine(download_engine_unsigned)
set_target_properties(download_engine_unsigned PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dl_dir}/unsigned)
zeq_p2sp_engine(download_engine_resource)
set_target_properties(download_engine_resource PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dl_dir}/resource)
# the signing tool writes the resource signature into RT_RCDATA 864
string(REPEAT " " 128 _placeholder)
file(WRITE ${_dl_dir}/placeholder.bin "${_placeholder}")
file(WRITE ${_dl_dir}/placeholder.rc "864 RCDATA \"${_dl_dir}/placeholder.bin\"\n")
target_sources(download_engine_resource PRIVATE ${_dl_dir}/placeholder.rc)
zeq_sign_target(download_engine_resource FORM resource)
foreach(_kind unsigned resource)
  zeq_cabinet(download_cab_${_kind} OUTPUT ${_dl_dir}/p2sp_${_kind}.cab MSZIP
    ENTRIES $<TARGET_FILE:download_engine_${_kind}> ZeqP2SP.dll DEPENDS download_engine_${_kind})
endforeach()

# The tests a zeq_test call adds to this directory.
macro(_zeq_download_tests_of var)
  get_property(_before DIRECTORY PROPERTY TESTS)
  zeq_test(${ARGN})
  get_property(${var} DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM ${var} ${_before})
endmacro()

set(_rc ${CMAKE_CURRENT_BINARY_DIR}/download_tests.rc)
file(GENERATE OUTPUT ${_rc} CONTENT
"206 DLL \"${_cabs}/p2sp.cab\"
329 DLL \"${_cabs}/netbase.cab\"
")
set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${_cabs}/p2sp.cab;${_cabs}/netbase.cab")
_zeq_download_tests_of(_dl_tests download_tests
  SOURCES installer/download_test.cpp RESOURCES ${_rc} DEPS zeq_download zeq_installer)
add_dependencies(download_tests installer_cab_206 installer_cab_329)
zeq_use_hosts(${_dl_tests})

# Installer copies whose engine the trusted loader refuses.
foreach(_kind unsigned resource)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/download_installer_${_kind}.rc)
  file(GENERATE OUTPUT ${_rc} CONTENT "206 DLL \"${_dl_dir}/p2sp_${_kind}.cab\"\n")
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${_dl_dir}/p2sp_${_kind}.cab")
  zeq_program(ZeqInstaller_${_kind}_engine SOURCES ${PROJECT_SOURCE_DIR}/startup/main.cpp
    ${PROJECT_SOURCE_DIR}/resources/installer/ZeqInstaller.rc ${_rc}
    DEPS zeq_installer)
  zeq_entry_locks_dll_search(ZeqInstaller_${_kind}_engine)
  target_include_directories(ZeqInstaller_${_kind}_engine PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer
                             ${ZEQ_GENERATED_DIR} ${ZEQ_INSTALLER_ART_DIR})
  add_dependencies(ZeqInstaller_${_kind}_engine download_cab_${_kind} zeq_installer_art)
endforeach()

zeq_test(download_e2e_tests WINDOW LOCKS ${ZEQ_INSTALLER_RUN_LOCKS} SOURCES installer/download_e2e_test.cpp DEPS zeq_services)
add_dependencies(download_e2e_tests ZeqInstaller ZeqInstaller_unsigned_engine ZeqInstaller_resource_engine)
