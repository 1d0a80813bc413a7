# The programs tools/bench.sh runs. Not tests and not part of ALL: the
# script builds them (target bench_programs) when it needs them.
if(NOT ZEQ_BUILD_TESTS)
  return()
endif()
set(_bench ${CMAKE_CURRENT_LIST_DIR})

zeq_program(zeqbench_digest CONSOLE SOURCES ${_bench}/digest_bench.cpp DEPS zeq_trust zeq_seams)

# The download task carries the engine (206) and the network library
# (329) as the installer does.
set(_rc ${CMAKE_CURRENT_BINARY_DIR}/download_bench.rc)
file(GENERATE OUTPUT ${_rc} CONTENT
"206 DLL \"${PROJECT_BINARY_DIR}/cabs/p2sp.cab\"
329 DLL \"${PROJECT_BINARY_DIR}/cabs/netbase.cab\"
")
set_source_files_properties(${_rc} PROPERTIES
  OBJECT_DEPENDS "${PROJECT_BINARY_DIR}/cabs/p2sp.cab;${PROJECT_BINARY_DIR}/cabs/netbase.cab")
zeq_program(zeqbench_download CONSOLE SOURCES ${_bench}/download_bench.cpp ${_rc}
  DEPS zeq_download zeq_installer)
add_dependencies(zeqbench_download installer_cab_206 installer_cab_329)

zeq_program(zeqbench_start CONSOLE SOURCES ${_bench}/start_bench.cpp)
zeq_program(zeqbench_bare_window SOURCES ${_bench}/bare_window.cpp)

set(_programs zeqbench_digest zeqbench_download zeqbench_start zeqbench_bare_window)
foreach(_p IN LISTS _programs)
  target_include_directories(${_p} PRIVATE ${_bench})
  set_target_properties(${_p} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  # The references (plain libcurl, the bare window) are timed as built for speed.
  zeq_speed_flags(${_p})
endforeach()
add_custom_target(bench_programs DEPENDS ${_programs})
if(TARGET Covenview)
  add_dependencies(bench_programs Covenview)
endif()
