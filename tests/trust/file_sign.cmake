# Files signed by tools/sign/zeqsign.py with the development keys, in
# each form and with the tool's deliberate faults, made from the images of
# pe.cmake for both architectures:
#   fixtures/file_sign/<variant>-<arch>.<dll|exe|sys>
include(${CMAKE_CURRENT_LIST_DIR}/pe.cmake)

set(ZEQ_FILE_SIGN_FIXTURE_DIR ${PROJECT_BINARY_DIR}/fixtures/file_sign)
file(MAKE_DIRECTORY ${ZEQ_FILE_SIGN_FIXTURE_DIR})
set(_sign_tool ${PROJECT_SOURCE_DIR}/tools/sign/zeqsign.py)
set(ZEQ_FILE_SIGN_FIXTURES "")

# _zeq_signed_fixture(variant base-path output-extension zeqsign-pe-options...)
function(_zeq_signed_fixture variant base ext)
  set(out ${ZEQ_FILE_SIGN_FIXTURE_DIR}/${variant}.${ext})
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${_sign_tool} -q --openssl ${ZEQ_OPENSSL} pe ${ARGN}
            --keys ${ZEQ_SIGN_KEYS_DIR} -o ${out} ${base}
    DEPENDS ${base} ${_sign_tool}
    VERBATIM)
  set(ZEQ_FILE_SIGN_FIXTURES ${ZEQ_FILE_SIGN_FIXTURES} ${out} PARENT_SCOPE)
endfunction()

if(ZEQ_SIGN_KEYS_DIR)
  foreach(arch i686 x86_64)
    set(dll ${ZEQ_PE_FIXTURE_DIR}/dll-${arch}.dll)
    set(exe ${ZEQ_PE_FIXTURE_DIR}/exe-${arch}.exe)
    # Trailer form and its precedence over the other forms.
    _zeq_signed_fixture(trailer-${arch} ${dll} dll --form trailer)
    _zeq_signed_fixture(trailer_authenticode-${arch} ${dll} dll --form trailer --authenticode after)
    _zeq_signed_fixture(trailer_corrupt-${arch} ${dll} dll --form trailer --corrupt trailer)
    _zeq_signed_fixture(trailer_wrong_key-${arch} ${dll} dll --form trailer --wrong-key trailer)
    _zeq_signed_fixture(trailer_over_corrupt_cert-${arch} ${dll} dll --form trailer --form cert --corrupt cert)
    _zeq_signed_fixture(corrupt_trailer_over_cert-${arch} ${dll} dll --form trailer --form cert --corrupt trailer)
    _zeq_signed_fixture(corrupt_trailer_over_resource-${arch} ${dll} dll
                        --form resource --form trailer --corrupt trailer)
    _zeq_signed_fixture(trailer_v2_over_cert-${arch} ${dll} dll --form trailer --form cert --trailer-version 2)
    _zeq_signed_fixture(trailer_v2_over_resource-${arch} ${dll} dll
                        --form resource --form trailer --trailer-version 2 --filler none)
    _zeq_signed_fixture(trailer_v2_alone-${arch} ${exe} exe --form trailer --trailer-version 2 --filler none)
    _zeq_signed_fixture(exe_trailer-${arch} ${exe} exe --form trailer --filler authenticode)
    # Certificate-table entry.
    _zeq_signed_fixture(cert_kind0-${arch} ${dll} dll --form cert --first-record 1)
    _zeq_signed_fixture(cert_kind1-${arch} ${dll} dll --form cert --text 4=Zeq --text 7=Fixture)
    _zeq_signed_fixture(cert_kind2-${arch} ${dll} dll --form cert --first-record 3)
    _zeq_signed_fixture(cert_expiry_zero-${arch} ${dll} dll --form cert --expiry 0)
    _zeq_signed_fixture(cert_expiry_past-${arch} ${dll} dll --form cert --expiry past)
    _zeq_signed_fixture(cert_expiry_future-${arch} ${dll} dll --form cert --expiry future)
    _zeq_signed_fixture(cert_bad_padding-${arch} ${dll} dll --form cert --bad-padding)
    _zeq_signed_fixture(cert_bad_checksum-${arch} ${dll} dll --form cert --bad-checksum)
    _zeq_signed_fixture(cert_corrupt-${arch} ${dll} dll --form cert --corrupt cert)
    _zeq_signed_fixture(cert_wrong_key-${arch} ${dll} dll --form cert --wrong-key cert)
    _zeq_signed_fixture(cert_oversize-${arch} ${dll} dll --form cert --entry-size 8200)
    _zeq_signed_fixture(cert_lead_broken-${arch} ${dll} dll --form cert --lead-f000 broken)
    _zeq_signed_fixture(cert_lead_type1-${arch} ${dll} dll --form cert --lead-f000 type1)
    _zeq_signed_fixture(cert_extra_copy-${arch} ${dll} dll --form cert --extra-f000 copy --extra-f000 broken)
    _zeq_signed_fixture(cert_authenticode-${arch} ${dll} dll --form cert --authenticode before)
    _zeq_signed_fixture(exe_cert-${arch} ${exe} exe --form cert --first-record 3 --expiry future)
    _zeq_signed_fixture(exe_cert_extra-${arch} ${exe} exe --form cert --extra-f000 copy --extra-f000 broken)
    # Resource signature.
    _zeq_signed_fixture(resource-${arch} ${dll} dll --form resource)
    _zeq_signed_fixture(resource_corrupt-${arch} ${dll} dll --form resource --corrupt resource)
    _zeq_signed_fixture(resource_wrong_key-${arch} ${dll} dll --form resource --wrong-key resource)
    _zeq_signed_fixture(resource_127-${arch} ${dll} dll --form resource --resource-size 127)
    _zeq_signed_fixture(resource_129-${arch} ${dll} dll --form resource --resource-size 129)
  endforeach()
  # The native image with the marker block: the trailer leaves the block out.
  _zeq_signed_fixture(driver_trailer-i686 ${ZEQ_PE_FIXTURE_DIR}/driver-i686.sys sys --form trailer)
  _zeq_signed_fixture(driver_cert-i686 ${ZEQ_PE_FIXTURE_DIR}/driver-i686.sys sys --form cert)

  add_custom_target(trust_file_sign_fixtures DEPENDS ${ZEQ_FILE_SIGN_FIXTURES})
  add_dependencies(trust_file_sign_fixtures trust_pe_fixtures)
  if(TARGET trust_file_sign_tests)
    add_dependencies(trust_file_sign_tests trust_file_sign_fixtures)
  endif()
endif()
