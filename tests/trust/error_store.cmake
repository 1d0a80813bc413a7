# Fixtures of the error-store tests, next to the test program in bin/:
#   error_store_peer.dll   a second module that links the trust library itself
#   error_store_host.exe   a program without the library that loads the DLL
#                          (so the DLL is the process's only store user)
if(TARGET trust_error_store_tests)
  add_library(error_store_peer SHARED ${CMAKE_CURRENT_LIST_DIR}/error_store_peer.cpp)
  set_target_properties(error_store_peer PROPERTIES PREFIX "")
  target_link_libraries(error_store_peer PRIVATE zeq_trust)

  add_executable(error_store_host ${CMAKE_CURRENT_LIST_DIR}/error_store_host.cpp)
  # Only the layout of the library's header, not the library.
  target_include_directories(error_store_host PRIVATE ${PROJECT_SOURCE_DIR}/trust)
  target_link_options(error_store_host PRIVATE -municode)

  add_dependencies(trust_error_store_tests error_store_peer error_store_host)
endif()

# The squatter takes the store's machine-wide name; any other test program
# running meanwhile may hold the real mutex under that name.
if(TARGET trust_error_store_tests)
  set_tests_properties(${ZEQ_ARCH}.ErrorStoreModules.WithoutItsMutexAModuleRecordsNothing PROPERTIES RUN_SERIAL TRUE)
endif()
