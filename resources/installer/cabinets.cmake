# The cabinets the installer carries, made from this build's own outputs
# (or the maker's platform components, cmake/ZeqPlatformBinaries.cmake)
# into cabs/, and the resource script that embeds them in ZeqInstaller.exe.
# Included after every subsystem, so that the programs and libraries that
# go in are known here. deliverables.txt in the build folder lists every
# binary the build delivers: the installer and each program or library it
# or the viewer carries (tools/check-pe.sh reads it).
set(ZEQ_CABS_DIR ${PROJECT_BINARY_DIR}/cabs)
set(_docs ${PROJECT_SOURCE_DIR}/resources/documents)
set(_rc_lines "")
set(_rc_files "")
set(_cab_targets "")

# zeq_installer_cabinet(<id> <type> <file.cab> <MSZIP|LZX> <src> <stored-name> ... [DEPENDS ...])
# Programs and libraries go in LZX; the short documents in MSZIP, where
# LZX's header and trees cost more than they save.
macro(zeq_installer_cabinet id type file method)
  zeq_cabinet(installer_cab_${id} OUTPUT ${ZEQ_CABS_DIR}/${file} ${method} ENTRIES ${ARGN})
  string(APPEND _rc_lines "${id} ${type} \"${ZEQ_CABS_DIR}/${file}\"\n")
  list(APPEND _rc_files ${ZEQ_CABS_DIR}/${file})
  list(APPEND _cab_targets installer_cab_${id})
endmacro()

zeq_installer_cabinet(326 LICENCE licence.cab MSZIP ${_docs}/licence.rtf licence.rtf)
zeq_installer_cabinet(327 PRIVACY privacy.cab MSZIP ${_docs}/privacy.rtf privacy.rtf)
set(_deliverables "$<TARGET_FILE:ZeqInstaller>\n")
if(TARGET zeqnetbase_standin)
  zeq_carried_binary(ZeqNetBase.dll zeqnetbase_standin _src _dep)
  zeq_installer_cabinet(329 DLL netbase.cab LZX ${_src} ZeqNetBase.dll DEPENDS ${_dep})
  string(APPEND _deliverables "${_src}\n")
endif()
if(TARGET zeqp2sp_standin)
  zeq_carried_binary(ZeqP2SP.dll zeqp2sp_standin _src _dep)
  zeq_installer_cabinet(206 DLL p2sp.cab LZX ${_src} ZeqP2SP.dll DEPENDS ${_dep})
  string(APPEND _deliverables "${_src}\n")
endif()
if(TARGET Covenview)
  zeq_installer_cabinet(328 VIEWER viewer.cab LZX $<TARGET_FILE:Covenview> Covenview.exe DEPENDS Covenview)
  string(APPEND _deliverables "$<TARGET_FILE:Covenview>\n")
endif()
if(TARGET vistels AND TARGET zeq_installer_theme)
  zeq_carried_binary(vistels.dll vistels _src _dep)
  zeq_installer_cabinet(324 CAB ui.cab LZX
    ${_src} vistels.dll
    ${ZEQ_INSTALLER_THEME_XML} themes/theme_VurUruroroZoz.xml
    ${ZEQ_INSTALLER_THEME_PACKAGE} themes/VurUruroroZoz/VurUruroroZoz.ui
    DEPENDS ${_dep} zeq_installer_theme)
  string(APPEND _deliverables "${_src}\n")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/deliverables.txt CONTENT "${_deliverables}")

set(_rc ${PROJECT_BINARY_DIR}/generated/installer_cabinets.rc)
file(GENERATE OUTPUT ${_rc} CONTENT "${_rc_lines}")
# The test build's installer copies that carry the same (ZeqInstallerOffline)
# asked for them by name.
get_property(_full_copies GLOBAL PROPERTY ZEQ_FULL_INSTALLER_COPIES)
# Source properties belong to a folder: set in each installer's own, so
# that a rewritten cabinet recompiles the script there.
set_source_files_properties(${_rc} TARGET_DIRECTORY ZeqInstaller ${_full_copies}
  PROPERTIES OBJECT_DEPENDS "${_rc_files}")
foreach(_installer ZeqInstaller ${_full_copies})
  target_sources(${_installer} PRIVATE ${_rc})
  add_dependencies(${_installer} ${_cab_targets})
endforeach()
