#!/bin/bash
# Runs the chunk test of the console cipher tests so that it writes its
# chunk texts, then splits each at "|&|", decodes the blocks and decrypts
# them with openssl and the private key.
#   check_chunks.sh RUN_TEST EXE OPENSSL FIXTURE_DIR TAG
set -u
run_test="$1" exe="$2" openssl="$3" dir="$4" tag="$5"
prefix="chunks-$tag"
rm -f "$dir/$prefix".*

ZEQ_CONSOLE_CHUNKS_OUT="$prefix" "$run_test" "$exe" --gtest_filter=RsaChunks.SizesAndFreshPadding || exit 1

status=0
count=0
for text in "$dir/$prefix".*.chunks; do
    [ -e "$text" ] || break
    count=$((count + 1))
    plain="${text%.chunks}.plain"
    out="${text%.chunks}.decrypted"
    : >"$out"
    blocks=0
    # One block per line: the separator becomes a line break.
    while IFS= read -r token; do
        blocks=$((blocks + 1))
        if [ "${#token}" -ne 172 ]; then
            echo "$(basename "$text"): block $blocks has ${#token} Base64 characters" >&2
            status=1
        fi
        if ! printf '%s' "$token" | base64 -d >"$out.block" ||
           ! "$openssl" pkeyutl -decrypt -inkey "$dir/rsa1024.pem" -pkeyopt rsa_padding_mode:pkcs1 \
                -in "$out.block" >>"$out"; then
            echo "openssl cannot decrypt block $blocks of $(basename "$text")" >&2
            status=1
        fi
    done < <(sed 's/|&|/\n/g' "$text"; echo)
    rm -f "$out.block"
    want=$(( ($(stat -c %s "$plain") + 116) / 117 ))
    if [ "$blocks" -ne "$want" ]; then
        echo "$(basename "$text"): $blocks blocks, $want expected" >&2
        status=1
    elif ! cmp -s "$plain" "$out"; then
        echo "$(basename "$text") decrypts to other bytes than were encrypted" >&2
        status=1
    else
        echo "$(basename "$text"): $(stat -c %s "$plain") bytes in $blocks blocks recovered by openssl"
    fi
done
if [ "$count" -eq 0 ]; then
    echo "the test program wrote no chunk text" >&2
    status=1
fi
rm -f "$dir/$prefix".*
exit $status
