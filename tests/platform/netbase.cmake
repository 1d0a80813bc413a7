# The network support library stand-in and its loader against the loopback
# hosts. Fixtures in fixtures/netbase/:
#   netbase.cab             the built ZeqNetBase.dll (carried as resource 329)
#   tampered/ZeqNetBase.dll the signed library with one byte changed
#   tampered.cab            that copy as the carried cabinet
#   unsigned/ZeqNetBase.dll the same library built without a signature
include(${PROJECT_SOURCE_DIR}/tests/hosts/hosts.cmake)
if(NOT TARGET zeq_netbase OR NOT TARGET zeqnetbase_standin)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/platform/netbase/curl_deps.cmake)
set(_nb_dir ${PROJECT_BINARY_DIR}/fixtures/netbase)
file(MAKE_DIRECTORY ${_nb_dir}/tampered ${_nb_dir}/unsigned)

zeq_netbase_library(netbase_unsigned_fixture)
set_target_properties(netbase_unsigned_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_nb_dir}/unsigned)

# One byte inside the code, a third into the file, inverted after signing.
add_custom_command(OUTPUT ${_nb_dir}/tampered/ZeqNetBase.dll
  COMMAND ${Python3_EXECUTABLE} -c "import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[len(d) // 3] ^= 0xFF; open(sys.argv[2], 'wb').write(d)"
          $<TARGET_FILE:zeqnetbase_standin> ${_nb_dir}/tampered/ZeqNetBase.dll
  DEPENDS zeqnetbase_standin $<TARGET_FILE:zeqnetbase_standin>
  VERBATIM)
add_custom_target(netbase_tampered_fixture DEPENDS ${_nb_dir}/tampered/ZeqNetBase.dll)
zeq_cabinet(netbase_cab OUTPUT ${_nb_dir}/netbase.cab MSZIP
  ENTRIES $<TARGET_FILE:zeqnetbase_standin> ZeqNetBase.dll DEPENDS zeqnetbase_standin)
zeq_cabinet(netbase_tampered_cab OUTPUT ${_nb_dir}/tampered.cab MSZIP
  ENTRIES ${_nb_dir}/tampered/ZeqNetBase.dll ZeqNetBase.dll DEPENDS netbase_tampered_fixture)

# A test program carrying one cabinet as its resource 329.
function(_zeq_netbase_test name cab cab_target source)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "329 DLL \"${cab}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${cab})
  zeq_test(${name} ${ARGN} SOURCES ${source} RESOURCES ${rc} DEPS zeq_netbase ${ZEQ_JSONCPP_LIBRARY} psapi)
  target_include_directories(${name} PRIVATE ${ZEQ_JSONCPP_INCLUDE_DIR})
  add_dependencies(${name} ${cab_target} zeqnetbase_standin netbase_unsigned_fixture netbase_tampered_fixture)
  if(TARGET trust_trusted_load_fixtures)
    add_dependencies(${name} trust_trusted_load_fixtures)
  endif()
endfunction()
_zeq_netbase_test(netbase_tests ${_nb_dir}/netbase.cab netbase_cab platform/netbase_test.cpp)
_zeq_netbase_test(netbase_tampered_tests ${_nb_dir}/tampered.cab netbase_tampered_cab platform/netbase_tampered_test.cpp)

get_property(_nb_tests DIRECTORY PROPERTY TESTS)
list(FILTER _nb_tests INCLUDE REGEX "^${ZEQ_ARCH}\\.NetBase")
if(_nb_tests)
  zeq_use_hosts(${_nb_tests})
endif()
