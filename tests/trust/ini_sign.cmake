# Signed Setup.ini fixtures for the ini_sign tests, made by the signing tool
# with the configuration's keys. The tests find them at bin/../fixtures/ini.
set(_ini_out ${PROJECT_BINARY_DIR}/fixtures/ini)
set(_ini_src ${CMAKE_CURRENT_SOURCE_DIR}/data/ini_sign_setup.ini)
set(_ini_outputs "")

# zeq_ini_fixture(name input zeqsign-ini-options...)
function(zeq_ini_fixture name input)
  set(out ${_ini_out}/${name}.ini)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_ini_out}
    COMMAND ${Python3_EXECUTABLE} ${ZEQ_SIGN_TOOL} -q --openssl ${ZEQ_OPENSSL} ini ${ARGN}
            --keys ${ZEQ_SIGN_KEYS_DIR} -o ${out} ${input}
    DEPENDS ${ZEQ_SIGN_TOOL} ${input} ${ZEQ_SIGN_KEYS_DIR}/ini0.key.pem ${ZEQ_SIGN_KEYS_DIR}/ini1.key.pem
    COMMENT "Signing fixture ${name}.ini"
    VERBATIM)
  set(_ini_outputs ${_ini_outputs} ${out} PARENT_SCOPE)
endfunction()

zeq_ini_fixture(selector0 ${_ini_src} --selector 0)
zeq_ini_fixture(selector1 ${_ini_src} --selector 1)
zeq_ini_fixture(selector0_upper ${_ini_src} --selector 0 --signature-case upper)
zeq_ini_fixture(empty_content ${CMAKE_CURRENT_SOURCE_DIR}/data/ini_sign_empty.ini --selector 0)
zeq_ini_fixture(selector2 ${_ini_src} --selector 2)
zeq_ini_fixture(selector_digit_changed ${_ini_src} --selector 0 --selector-digits 01000000)
zeq_ini_fixture(key1_for_selector0 ${_ini_src} --selector 0 --key-index 1)
zeq_ini_fixture(wrong_key ${_ini_src} --selector 0 --wrong-key)
zeq_ini_fixture(corrupt_signature ${_ini_src} --selector 1 --corrupt)
zeq_ini_fixture(content_changed ${_ini_src} --selector 0 --tamper-content)
zeq_ini_fixture(prefix_changed ${_ini_src} --selector 0 --tamper-prefix)
zeq_ini_fixture(newline_appended ${_ini_src} --selector 0 --append-newline)
zeq_ini_fixture(bad_pair ${_ini_src} --selector 0 --bad-pair 60)
zeq_ini_fixture(bad_pair_last ${_ini_src} --selector 0 --bad-pair 127)

add_custom_target(trust_ini_sign_fixtures DEPENDS ${_ini_outputs})
if(TARGET trust_ini_sign_tests)
  add_dependencies(trust_ini_sign_tests trust_ini_sign_fixtures)
endif()

# The signing tool's own checks: plain Python, no Wine.
add_test(NAME ${ZEQ_ARCH}.tools.zeqsign
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/sign/test_zeqsign.py
          --openssl ${ZEQ_OPENSSL} --keys ${ZEQ_SIGN_KEYS_DIR} --signed $<TARGET_FILE:ZeqInstaller>)
set_tests_properties(${ZEQ_ARCH}.tools.zeqsign PROPERTIES TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH};tools")
