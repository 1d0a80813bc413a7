# RSA fixtures for the crypto tests: keys made and blocks signed by the
# host's openssl into the build folder. The tests find them at
# bin/../fixtures/crypto.
set(_crypto_out ${PROJECT_BINARY_DIR}/fixtures/crypto)
set(_crypto_maker ${CMAKE_CURRENT_SOURCE_DIR}/crypto/make_fixtures.py)
set(_crypto_outputs "")
foreach(bits 1024 1016 4096)
  list(APPEND _crypto_outputs ${_crypto_out}/rsa${bits}.rec)
endforeach()
foreach(name sig1024_16 sig1024_117 sig1016_20 sig4096_32 sig4096_501)
  list(APPEND _crypto_outputs ${_crypto_out}/${name}.msg ${_crypto_out}/${name}.sig)
endforeach()
list(APPEND _crypto_outputs ${_crypto_out}/ff7_4096.sig)

add_custom_command(OUTPUT ${_crypto_outputs}
  COMMAND ${Python3_EXECUTABLE} ${_crypto_maker} --openssl ${ZEQ_OPENSSL} --out ${_crypto_out}
  DEPENDS ${_crypto_maker}
  COMMENT "Making the RSA fixtures of the crypto tests"
  VERBATIM)
add_custom_target(trust_crypto_fixtures DEPENDS ${_crypto_outputs})

if(TARGET trust_crypto_tests)
  add_dependencies(trust_crypto_tests trust_crypto_fixtures)
  # Our encryption, decrypted by openssl with the private key: the test
  # program writes its ciphertexts when ZEQ_CRYPTO_CIPHER_OUT names them.
  add_test(NAME ${ZEQ_ARCH}.RsaEncrypt.OpensslDecrypts
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/crypto/check_encrypt.sh
            ${PROJECT_SOURCE_DIR}/tests/wine/run-test $<TARGET_FILE:trust_crypto_tests>
            ${ZEQ_OPENSSL} ${_crypto_out} ${ZEQ_ARCH})
  set_tests_properties(${ZEQ_ARCH}.RsaEncrypt.OpensslDecrypts PROPERTIES TIMEOUT ${ZEQ_TEST_TIMEOUT} LABELS "${ZEQ_ARCH}")
endif()

# The 32-bit programs run under qemu's user-mode emulation, whose "max"
# processor model (its default in qemu 10) emulates the SHA instructions:
# the digest tests name that model, so that on i686 too they check the
# instruction kernels, whatever QEMU_CPU the session inherits.
if(ZEQ_ARCH STREQUAL "i686" AND TARGET trust_crypto_tests)
  get_property(_digest_tests DIRECTORY PROPERTY TESTS)
  list(FILTER _digest_tests INCLUDE REGEX "^i686\\.(Sha1|Sha256|Digests|ShaKernels|HmacSha1)\\.")
  set_property(TEST ${_digest_tests} APPEND PROPERTY ENVIRONMENT "QEMU_CPU=max")
  # That model has the instructions, so the kernel tests never skip there.
  zeq_must_run(i686.ShaKernels.InstructionKernelsCompressLikeThePortableCode
    i686.ShaKernels.InstructionKernelsRunOnAStackOfAnyAlignment)
endif()
