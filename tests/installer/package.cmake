# The online package the test build serves (package/ of the build folder,
# made by package_fixtures/make_package.py with tools/make_cab.py), its
# faulty variants beside it, and the setup programs that fail the trust
# checks:
#   setup.cab                  signed Setup.ini naming the stand-in, custom_wnd.ini
#                              with three components and their icons
#   tampered_ini/setup.cab     Setup.ini with one byte changed after signing
#   no_custom_wnd/setup.cab    no custom_wnd.ini
#   unsafe_logos/setup.cab     absolute, UNC and "..\" smalllogo values
#   own_args/setup.cab         an empty SetupParam
#   padded_param/setup.cab     a SetupParam with blanks around it
#   setup_unsigned.exe         the stand-in without a signature
#   setup_resource.exe         the stand-in with the resource signature only
# The loopback hosts serve them (tests/hosts/hosts.cmake). ZeqInstallerOffline.exe
# is the installer carrying the signed stand-in as its offline package.
set(_standin_dir ${PROJECT_SOURCE_DIR}/platform/setup)
foreach(_kind unsigned resource)
  set(_extra "")
  if(_kind STREQUAL "resource")
    set(_extra ${CMAKE_CURRENT_LIST_DIR}/install_task_fixtures/resource_signature.rc)
  endif()
  zeq_program(package_setup_${_kind} SOURCES ${_standin_dir}/setup_standin.cpp ${_standin_dir}/setup_standin.rc
    ${_extra} DEPS zeq_base_text)
  set_target_properties(package_setup_${_kind} PROPERTIES OUTPUT_NAME setup_${_kind}
    RUNTIME_OUTPUT_DIRECTORY ${ZEQ_PACKAGE_DIR})
  target_include_directories(package_setup_${_kind} PRIVATE ${_standin_dir} ${PROJECT_SOURCE_DIR}/installer/setuptask)
endforeach()
zeq_sign_target(package_setup_resource FORM resource)

set(_maker ${CMAKE_CURRENT_LIST_DIR}/package_fixtures/make_package.py)
set(_package_outputs ${ZEQ_PACKAGE_DIR}/setup.cab ${ZEQ_PACKAGE_DIR}/tampered_ini/setup.cab
  ${ZEQ_PACKAGE_DIR}/no_custom_wnd/setup.cab ${ZEQ_PACKAGE_DIR}/unsafe_logos/setup.cab
  ${ZEQ_PACKAGE_DIR}/own_args/setup.cab ${ZEQ_PACKAGE_DIR}/padded_param/setup.cab)
add_custom_command(OUTPUT ${_package_outputs}
  COMMAND ${Python3_EXECUTABLE} ${_maker} --standin $<TARGET_FILE:ZeqSetupStandin> --keys ${ZEQ_SIGN_KEYS_DIR}
          --urls https://localhost:${ZEQ_HOST_HTTPS_PORT}${ZEQ_PACKAGE_URLS_PATH} --out ${ZEQ_PACKAGE_DIR}
  DEPENDS ${_maker} ${ZEQ_MAKE_CAB} ${ZEQ_SIGN_TOOL} ZeqSetupStandin
  COMMENT "Writing the online package and its variants in ${ZEQ_PACKAGE_DIR}"
  VERBATIM)
add_custom_target(zeq_online_package ALL DEPENDS ${_package_outputs})
add_dependencies(zeq_online_package package_setup_unsigned package_setup_resource)

# The installer with an offline package: the signed stand-in as "EXE" 330,
# and otherwise what ZeqInstaller.exe carries (cabinets.cmake adds them).
set(_rc ${CMAKE_CURRENT_BINARY_DIR}/offline_package.rc)
file(GENERATE OUTPUT ${_rc} CONTENT "330 EXE \"$<TARGET_FILE:ZeqSetupStandin>\"\n")
# The resource compiler must run again when the carried program changes.
set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZeqSetupStandin.exe)
zeq_program(ZeqInstallerOffline SOURCES ${PROJECT_SOURCE_DIR}/startup/main.cpp
  ${PROJECT_SOURCE_DIR}/resources/installer/ZeqInstaller.rc ${_rc} DEPS zeq_installer)
zeq_entry_locks_dll_search(ZeqInstallerOffline)
target_include_directories(ZeqInstallerOffline PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer
                           ${ZEQ_GENERATED_DIR} ${ZEQ_INSTALLER_ART_DIR})
add_dependencies(ZeqInstallerOffline zeq_installer_art ZeqSetupStandin)
zeq_sign_target(ZeqInstallerOffline)
set_property(GLOBAL APPEND PROPERTY ZEQ_FULL_INSTALLER_COPIES ZeqInstallerOffline)

# The offline-package helper through the force-update seam; the resources
# are listed in the test's opening comment. The package folder is one for
# the whole machine.
string(REPEAT "not a program " 8 _placeholder)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/offline_placeholder.bin "${_placeholder}")
set(_rc ${CMAKE_CURRENT_BINARY_DIR}/offline_pack_tests.rc)
file(GENERATE OUTPUT ${_rc} CONTENT
"329 DLL \"${PROJECT_BINARY_DIR}/cabs/netbase.cab\"
330 EXE \"$<TARGET_FILE:ZeqSetupStandin>\"
331 EXE \"${CMAKE_CURRENT_BINARY_DIR}/offline_placeholder.bin\"
332 EXE \"$<TARGET_FILE:package_setup_unsigned>\"
333 EXE \"$<TARGET_FILE:package_setup_resource>\"
")
set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZeqSetupStandin.exe)
zeq_test(offline_pack_tests LOCKS download-folder setup-mutex SOURCES installer/offline_pack_test.cpp RESOURCES ${_rc} DEPS zeq_offline zeq_unpack)
if(TARGET offline_pack_tests)
  add_dependencies(offline_pack_tests installer_cab_329 ZeqSetupStandin package_setup_unsigned package_setup_resource
    zeq_online_package)
endif()
