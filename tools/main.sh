#!/bin/bash
# Installs everything, builds both architectures and runs the 32-bit
# installer under Wine, printing the road it took and its exit code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
"$here/setup.sh"
mkdir -p "$repo/build"
"$here/build.sh" --config test i686 x86_64
"$here/check-pe.sh" "$repo/build/test-i686"
run="$repo/build/main-run"
rm -rf "$run"
mkdir -p "$run"
# The test build's download addresses point at the loopback hosts: they
# serve the setup program and the first-aid cabinet of this build.
build="$repo/build/test-i686"
mkdir -p "$run/hosts/root/safe_online" "$run/hosts/root/firstmend" "$run/hosts/control"
cp "$build/bin/ZeqSetupStandin.exe" "$run/hosts/root/safe_online/setup.exe"
for name in firstmendexe_880765522ded7527821ce7448af08018_5.1.64.1181.cab \
            firstmendexe_ce61817f687d599de13ee9deb1af83e2_5.1.0.1181.cab; do
    cp "$build/cabs/firstmend.cab" "$run/hosts/root/firstmend/$name"
done
key="$(sed -n 's/.*ZEQ_SETTING_URL_SIGN_KEY *"\([^"]*\)".*/\1/p' "$repo/resources/settings/test.cmake")"
python3 "$repo/tests/hosts/loophost.py" start --pid-file "$run/hosts/loophost.pid" \
    --root "$run/hosts/root" --control "$run/hosts/control" --log "$run/hosts/requests.log" \
    --http-port 18080 --https-port 18443 \
    --cert "$build/testca/localhost.pem" --key "$build/testca/localhost.key" --sign-key "$key"
trap 'python3 "$repo/tests/hosts/loophost.py" stop --pid-file "$run/hosts/loophost.pid" || true' EXIT
# The test build writes the steps it took to the log its seams file names.
printf 'log=X:\\main-run\\steps.log\n' >"$run/seams.txt"
"$here/with-wine.sh" --root "$repo/build" bash -c "
    ZEQ_TEST_SEAMS='X:\\main-run\\seams.txt' ZEQ_TEST_CA_FILE='X:\\test-i686\\testca\\ca.pem' \
        /usr/lib/wine/wine '$build/bin/ZeqInstaller.exe' $*
    echo \"main: ZeqInstaller.exe exited with \$?\""
echo "main: steps taken:"
sed 's/^/  /' "$run/steps.log" 2>/dev/null || echo "  (none logged)"
echo "main: requests the hosts served:"
sed 's/^/  /' "$run/hosts/requests.log" 2>/dev/null || echo "  (none)"
