# The product-state tests and their fake installed product, made by this
# build for its own architecture in fixtures/product/ next to bin/:
#   Zeqver.dll             IsBetaVersion (1) and GetVirUrirVersion, signed
#   Plain.dll              an empty library, signed: copied in as any product
#                          file that only has to pass the signature check
#   saasver.dll            version block 5.6.7.8, signed
#   saasver_unsigned.dll   the same, unsigned
set(_product_fixture_dir ${PROJECT_BINARY_DIR}/fixtures/product)
set(_product_fixture_src ${CMAKE_CURRENT_LIST_DIR}/product_fixtures)

function(_zeq_product_fixture target output sign)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output}
    RUNTIME_OUTPUT_DIRECTORY ${_product_fixture_dir} LIBRARY_OUTPUT_DIRECTORY ${_product_fixture_dir})
  # The product's exports carry no stdcall decoration.
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  if(sign)
    zeq_sign_target(${target})
  endif()
endfunction()

if(ZEQ_BUILD_TESTS)
  _zeq_product_fixture(product_fixture_zeqver Zeqver ON ${_product_fixture_src}/zeqver.c)
  _zeq_product_fixture(product_fixture_plain Plain ON ${_product_fixture_src}/plain.c)
  _zeq_product_fixture(product_fixture_saasver saasver ON
    ${_product_fixture_src}/plain.c ${_product_fixture_src}/saasver.rc)
  _zeq_product_fixture(product_fixture_saasver_unsigned saasver_unsigned OFF
    ${_product_fixture_src}/plain.c ${_product_fixture_src}/saasver.rc)
  set(_product_fixtures product_fixture_zeqver product_fixture_plain product_fixture_saasver
      product_fixture_saasver_unsigned)

  # Parsing, Setup.ini, the folder probe in scratch folders, process queries.
  zeq_test(installer_product_tests
    SOURCES installer/product_test.cpp
    DEPS zeq_installer)

  # Writes the product's HKLM keys, the Program Files folder, and runs the
  # real program.
  zeq_test(installer_product_serial_tests WINDOW LOCKS ${ZEQ_INSTALLER_RUN_LOCKS}
    SOURCES installer/product_serial_test.cpp
    RESOURCES ${ZEQ_TEST_STRINGS_RC}
    DEPS zeq_installer)
  target_include_directories(installer_product_serial_tests PRIVATE ${PROJECT_SOURCE_DIR}/resources/installer)
  add_dependencies(installer_product_serial_tests ZeqInstaller ${_product_fixtures})
  # An earlier install's folder is moved aside for them, never a reason to skip.
  zeq_must_run(${ZEQ_ARCH}.ProductInstallDrive.ABusyFolderMovesToProgramFiles
    ${ZEQ_ARCH}.ProductInstallDrive.ChooseInstallDirEndsInVirUrirUnderProgramFiles)
endif()
