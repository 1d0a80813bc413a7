#!/bin/bash
# Runs the crypto test program's encryption test so that it writes its
# ciphertexts, then decrypts them with openssl and the private key.
#   check_encrypt.sh RUN_TEST EXE OPENSSL FIXTURE_DIR TAG
set -u
run_test="$1" exe="$2" openssl="$3" dir="$4" tag="$5"
prefix="cipher-$tag"
rm -f "$dir/$prefix".*

ZEQ_CRYPTO_CIPHER_OUT="$prefix" "$run_test" "$exe" --gtest_filter=RsaEncrypt.RandomPaddingPerBlock || exit 1

status=0
count=0
for cipher in "$dir/$prefix".*.cipher; do
    [ -e "$cipher" ] || break
    count=$((count + 1))
    plain="${cipher%.cipher}.plain"
    out="${cipher%.cipher}.decrypted"
    if ! "$openssl" pkeyutl -decrypt -inkey "$dir/rsa1024.pem" -pkeyopt rsa_padding_mode:pkcs1 \
            -in "$cipher" -out "$out"; then
        echo "openssl cannot decrypt $(basename "$cipher")" >&2
        status=1
    elif ! cmp -s "$plain" "$out"; then
        echo "$(basename "$cipher") decrypts to other bytes than were encrypted" >&2
        status=1
    else
        echo "$(basename "$cipher"): $(stat -c %s "$plain") bytes recovered by openssl"
    fi
done
if [ "$count" -eq 0 ]; then
    echo "the test program wrote no ciphertext" >&2
    status=1
fi
rm -f "$dir/$prefix".*
exit $status
