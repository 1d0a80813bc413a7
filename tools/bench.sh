#!/bin/bash
# Speed figures of the x86_64 test build against references measured in
# the same session, each the median of several runs, ours and the
# reference taking turns. Not part of the test run.
#   1. signature verification of ~200 MiB signed PE files, per form,
#      against openssl dgst of the same digest over the same file;
#   2. SHA-256, SHA-1 and MD5 in memory (the code chosen for this
#      processor, and the portable code) against the 16384-byte column of
#      openssl speed -evp;
#   3. downloads from a loopback host: the download task over libcurl
#      (https, and http in proxy mode) against plain libcurl under Wine
#      with the task's buffer size and against curl on the host; what a
#      seek before each write would cost plain libcurl; the P2SP engine
#      stand-in on its own, and the task's engine road (http);
#   3b. the download task with libcurl's largest receive buffer (10 MiB)
#      against the same task with its own (512 KiB), https and http,
#      the two taking turns;
#   4. the viewer's start to its visible window against a bare window
#      program started the same way;
#   0. the size of every binary the i686 release build delivers
#      (build/release-i686, when it has been built), the installer's
#      beside its goal;
#   5. the silent install of the real ZeqInstaller.exe against the build's
#      loopback hosts (the setup stand-in on a success plan), end to end,
#      against the stand-in run on its own with the same plan; and the
#      setup program's download through the install page's road with a
#      200 MiB signed stand-in, timed by the host from the request to the
#      last byte, against curl on the host fetching the same file from the
#      same host (the host's time, and curl's own).
# It builds what it needs (tools/build.sh --config test x86_64, then the
# target bench_programs), runs in a network namespace of its own so that
# its loopback host disturbs no test run, and inside one Wine session
# whose prefix lies in memory (/dev/shm), so that downloads are not timed
# by the disk (unshare needs root, as the test runs here do). The table
# is also left in build/test-x86_64/bench/last.txt.
#   tools/bench.sh [--runs N] [--no-build] [--only sizes|verification|digests|downloads|buffer|starts|install]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
arch=x86_64
build="$repo/build/test-$arch"
bench="$build/bench"
runs=5
phase=prepare
no_build=0
only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --no-build) no_build=1; shift ;;
        --only) only="$2"; shift 2 ;;
        --phase) phase="$2"; shift 2 ;;  # the script's own re-entries
        *) echo "usage: tools/bench.sh [--runs N] [--no-build] [--only SECTION]" >&2; exit 2 ;;
    esac
done
http_port=28080
https_port=28443
payload_mib=200
pe_mib=200

# ---- helpers ----

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
now() { date +%s.%N; }
# MB/s of SIZE bytes over the time since START.
rate_since() { awk -v s="$2" -v t0="$1" -v t1="$(now)" 'BEGIN {printf "%.1f", s / (t1 - t0) / 1e6}'; }

# A value of the build's host arguments (tests/hosts/hosts.cmake writes them).
host_arg() { grep -A1 -x -- "$1" "$build/hosts/host.args" | tail -1; }

# ---- 1: outside the namespace: build and files ----

prepare() {
    if [ "$no_build" = 0 ]; then
        bash "$repo/tools/build.sh" --config test "$arch"
        cmake --build "$build" --target bench_programs -j4
    fi
    mkdir -p "$bench/pe" "$bench/root"
    local fixture="$build/fixtures/pe/dll-$arch.dll"
    local pad="$repo/tests/bench/pad_pe.py"
    local sign="$repo/tools/sign/zeqsign.py"
    if [ ! -s "$bench/pe/padded.dll" ] || [ "$fixture" -nt "$bench/pe/padded.dll" ] ||
        [ "$pad" -nt "$bench/pe/padded.dll" ]; then
        echo "bench: padding $fixture to $pe_mib MiB and signing it in each form"
        python3 "$pad" "$fixture" "$bench/pe/padded.dll" "$pe_mib"
        rm -f "$bench/pe/"{trailer,cert,resource}.dll
    fi
    local pids=()
    for form in trailer cert resource; do
        if [ ! -s "$bench/pe/$form.dll" ] || [ "$sign" -nt "$bench/pe/$form.dll" ]; then
            python3 "$sign" -q pe --form "$form" --keys "$build/keys" -o "$bench/pe/$form.dll" \
                "$bench/pe/padded.dll" &
            pids+=($!)
        fi
    done
    for p in "${pids[@]}"; do wait "$p"; done
    if [ ! -s "$bench/root/payload.bin" ]; then
        head -c "${payload_mib}M" /dev/urandom >"$bench/root/payload.bin"
    fi
    # The install road's 200 MiB setup program: the unsigned stand-in
    # padded and signed, and an online package naming it.
    local big="$bench/install/setup200.exe" unsigned="$build/package/setup_unsigned.exe"
    if [ ! -s "$big" ] || [ "$unsigned" -nt "$big" ]; then
        echo "bench: padding the setup stand-in to $payload_mib MiB, signing it and packing its package"
        mkdir -p "$bench/install"
        python3 "$pad" "$unsigned" "$bench/install/padded.exe" "$payload_mib"
        python3 "$sign" -q pe --form trailer --keys "$build/keys" -o "$big" "$bench/install/padded.exe"
        rm -f "$bench/install/padded.exe"
        python3 "$repo/tests/installer/package_fixtures/make_package.py" --standin "$big" --keys "$build/keys" \
            --urls "https://localhost:$(host_arg --https-port)/bench/setup200.exe" --out "$bench/install/package"
    fi
    exec unshare -n -- bash "$here/bench.sh" --runs "$runs" --only "$only" --phase namespace
}

# ---- 2: inside the namespace: the loopback host, then the Wine session ----

namespace() {
    ip link set lo up
    local out="$bench/loophost.out"
    python3 "$repo/tests/hosts/loophost.py" serve --root "$bench/root" --log "$bench/loophost.log" \
        --http-port "$http_port" --https-port "$https_port" \
        --cert "$build/testca/localhost.pem" --key "$build/testca/localhost.key" >"$out" 2>&1 &
    host_pid=$!
    trap 'kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null' EXIT
    for _ in $(seq 1 200); do
        grep -q "loophost: serving" "$out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q "loophost: serving" "$out" || { cat "$out" >&2; exit 1; }
    mkdir -p /dev/shm/zeq-bench
    local tmp
    tmp="$(mktemp -d /dev/shm/zeq-bench/session.XXXXXX)"
    TMPDIR="$tmp" "$repo/tools/with-wine.sh" --root "$repo/build" bash "$here/bench.sh" --runs "$runs" --only "$only" \
        --phase measure
    rm -rf "$tmp"
    rmdir /dev/shm/zeq-bench 2>/dev/null || true
}

# ---- 3: inside the Wine session: the measurements ----

release="$repo/build/release-i686"
installer_goal=2200000  # bytes: the installer is downloaded before anything else happens

sizes() {
    header "0. sizes of the i686 release build (bytes; reference: the goal, where there is one)"
    if [ ! -s "$release/deliverables.txt" ]; then
        lines+=("no release build in build/release-i686 (tools/build.sh --config release ... i686)")
        echo "${lines[-1]}"
        return
    fi
    local file size
    while read -r file; do
        [ -n "$file" ] || continue
        size="$(stat -c %s "$file")"
        if [ "$(basename "$file")" = ZeqInstaller.exe ]; then
            line "$(basename "$file")" "$size" "$installer_goal" "vs the goal"
        else
            lines+=("$(printf '%-58s %9s %9s %6s   %s' "$(basename "$file")" "$size" - - "carried")")
            echo "${lines[-1]}"
        fi
    done <"$release/deliverables.txt"
}

wine64=/usr/lib/wine/wine64
bin="$build/bin"
winbuild="X:\\test-$arch"
lines=()

# Runs a bench program and prints its MBps figure; stops the bench on a failure.
figure() {
    local out
    if ! out="$("$wine64" "$@" 2>&1)"; then
        echo "bench: failed: $*" >&2
        echo "$out" >&2
        exit 1
    fi
    sed -n 's/.*MBps=\([0-9.]*\).*/\1/p;s/^ms=\([0-9.]*\).*/\1/p' <<<"$out" | tail -1
}

line() {  # what ours reference unit
    local r
    r="$(ratio "$2" "$3")"
    lines+=("$(printf '%-58s %9s %9s %6sx  %s' "$1" "$2" "$3" "$r" "$4")")
    echo "${lines[-1]}"
}

header() {
    lines+=("" "$1")
    echo
    echo "$1"
}

verification() {
    header "1. signature verification of a ${pe_mib} MiB PE (MB/s; reference: openssl dgst)"
    local forms=("trailer sha256 trailer form (SHA-256)" "cert md5 certificate-table form (MD5, PE checksum)"
                 "resource md5 resource form (MD5)")
    for entry in "${forms[@]}"; do
        read -r form digest what <<<"$entry"
        local file="$bench/pe/$form.dll" size ours=() ref=()
        size="$(stat -c %s "$file")"
        for _ in $(seq "$runs"); do
            ours+=("$(figure "$bin/zeqbench_digest.exe" verify "$winbuild\\bench\\pe\\$form.dll")")
            local t0
            t0="$(now)"
            openssl dgst "-$digest" "$file" >/dev/null
            ref+=("$(rate_since "$t0" "$size")")
        done
        line "verify, $what" "$(median "${ours[@]}")" "$(median "${ref[@]}")" "vs openssl dgst -$digest"
    done
}

openssl_speed() {  # digest -> MB/s of the 16384-byte column
    openssl speed -seconds 1 -bytes 16384 -evp "$1" 2>/dev/null |
        awk -v d="$1" '$1 == d {v = $2; sub("k", "", v); printf "%.1f", v * 1000 / 1e6}'
}

digests() {
    header "2. digests in memory, 16384-byte buffers (MB/s; reference: openssl speed -evp)"
    for digest in sha256 sha1 md5; do
        local chosen=() portable=() ref=()
        for _ in $(seq "$runs"); do
            chosen+=("$(figure "$bin/zeqbench_digest.exe" memory "$digest")")
            ref+=("$(openssl_speed "$digest")")
            [ "$digest" = md5 ] || portable+=("$(figure "$bin/zeqbench_digest.exe" memory "$digest" --portable)")
        done
        local ref_median
        ref_median="$(median "${ref[@]}")"
        if [ "$digest" = md5 ]; then
            line "md5 (portable code, no instruction kernel)" "$(median "${chosen[@]}")" "$ref_median" "vs openssl"
        else
            line "$digest, SHA instructions (chosen on this CPU)" "$(median "${chosen[@]}")" "$ref_median" "vs openssl"
            line "$digest, portable code (forced)" "$(median "${portable[@]}")" "$ref_median" "vs openssl"
        fi
    done
}

downloads() {
    header "3. downloads of ${payload_mib} MiB from the loopback host (MB/s)"
    local save_unix="$WINEPREFIX/drive_c/bench.bin" save="C:\\bench.bin" size
    size="$(stat -c %s "$bench/root/payload.bin")"
    export ZEQ_TEST_CA_FILE="$winbuild\\testca\\ca.pem"
    local https="https://localhost:$https_port/payload.bin" http="http://127.0.0.1:$http_port/payload.bin"
    local task_s=() curl_s=() host_s=() task_h=() curl_h=() host_h=() seek_h=() engine=() task_e=()
    for _ in $(seq "$runs"); do
        task_s+=("$(figure "$bin/zeqbench_download.exe" task "$https" "$save")")
        curl_s+=("$(figure "$bin/zeqbench_download.exe" curl "$https" "$save")")
        host_s+=("$(curl -s --cacert "$build/testca/ca.pem" -o "$save_unix" -w '%{size_download} %{time_total}' "$https" |
            awk '{printf "%.1f", $1 / $2 / 1e6}')")
        task_h+=("$(figure "$bin/zeqbench_download.exe" task "$http" "$save" --libcurl)")
        curl_h+=("$(figure "$bin/zeqbench_download.exe" curl "$http" "$save")")
        host_h+=("$(curl -s -o "$save_unix" -w '%{size_download} %{time_total}' "$http" |
            awk '{printf "%.1f", $1 / $2 / 1e6}')")
        seek_h+=("$(figure "$bin/zeqbench_download.exe" curl "$http" "$save" --seek-each-write)")
        engine+=("$(figure "$bin/zeqbench_download.exe" engine "$http" "$save")")
        task_e+=("$(figure "$bin/zeqbench_download.exe" task "$http" "$save")")
        rm -f "$save_unix"
    done
    local m_task_s m_curl_s m_task_h m_curl_h
    m_task_s="$(median "${task_s[@]}")"
    m_curl_s="$(median "${curl_s[@]}")"
    m_task_h="$(median "${task_h[@]}")"
    m_curl_h="$(median "${curl_h[@]}")"
    line "https: download task (libcurl road)" "$m_task_s" "$m_curl_s" "vs libcurl under Wine, 512 KiB buffer"
    line "https: download task (libcurl road)" "$m_task_s" "$(median "${host_s[@]}")" "vs curl on the host"
    line "http: download task (libcurl road, proxy mode)" "$m_task_h" "$m_curl_h" "vs libcurl under Wine, 512 KiB buffer"
    line "http: download task (libcurl road, proxy mode)" "$m_task_h" "$(median "${host_h[@]}")" "vs curl on the host"
    line "http: libcurl under Wine, seeking before each write" "$(median "${seek_h[@]}")" "$m_curl_h" \
        "what a seek before every write costs; vs the same without"
    line "http: P2SP engine stand-in on its own" "$(median "${engine[@]}")" "$m_curl_h" "vs libcurl under Wine, 512 KiB buffer"
    line "http: download task (engine road)" "$(median "${task_e[@]}")" "$m_curl_h" \
        "polls the engine once a second; vs libcurl under Wine"
}

buffer() {
    header "3b. the download task's receive buffer, ${payload_mib} MiB from the loopback host (MB/s)"
    local save_unix="$WINEPREFIX/drive_c/bench.bin" save="C:\\bench.bin" largest=$((10 * 1024 * 1024))
    export ZEQ_TEST_CA_FILE="$winbuild\\testca\\ca.pem"
    local https="https://localhost:$https_port/payload.bin" http="http://127.0.0.1:$http_port/payload.bin"
    local own_s=() big_s=() own_h=() big_h=()
    for _ in $(seq "$runs"); do
        own_s+=("$(figure "$bin/zeqbench_download.exe" task "$https" "$save")")
        big_s+=("$(figure "$bin/zeqbench_download.exe" task "$https" "$save" --buffer "$largest")")
        own_h+=("$(figure "$bin/zeqbench_download.exe" task "$http" "$save" --libcurl)")
        big_h+=("$(figure "$bin/zeqbench_download.exe" task "$http" "$save" --libcurl --buffer "$largest")")
        rm -f "$save_unix"
    done
    line "https: download task, 10 MiB receive buffer" "$(median "${big_s[@]}")" "$(median "${own_s[@]}")" \
        "vs the task's own 512 KiB"
    line "http: download task (proxy mode), 10 MiB receive buffer" "$(median "${big_h[@]}")" "$(median "${own_h[@]}")" \
        "vs the task's own 512 KiB"
}

starts() {
    header "4. start to a visible window (ms; lower is faster)"
    local base="$WINEPREFIX/drive_c/bench-start" viewer=() bare=()
    for i in $(seq "$runs"); do
        # Fresh folders: the viewer writes its engine and theme beside itself.
        mkdir -p "$base/viewer$i" "$base/bare$i"
        cp "$bin/Covenview.exe" "$base/viewer$i/"
        cp "$repo/resources/documents/licence.rtf" "$base/viewer$i/"
        cp "$bin/zeqbench_bare_window.exe" "$base/bare$i/"
        local folder="C:\\bench-start\\viewer$i"
        viewer+=("$(figure "$bin/zeqbench_start.exe" CovenviewMainWnd \
            "$folder\\Covenview.exe /Content=\"$folder\\licence.rtf\" /Title=\"Licence\"")")
        bare+=("$(figure "$bin/zeqbench_start.exe" ZeqBenchBareWindow "C:\\bench-start\\bare$i\\zeqbench_bare_window.exe")")
    done
    rm -rf "$base"
    line "Covenview.exe with a document" "$(median "${viewer[@]}")" "$(median "${bare[@]}")" \
        "vs a bare CreateWindow+ShowWindow program"
}

# The seconds a command took.
seconds_of() {
    local t0
    t0="$(now)"
    "$@" >/dev/null 2>&1 || true
    awk -v a="$t0" -v b="$(now)" 'BEGIN {printf "%.2f", b - a}'
}

# MB/s of the last request for PATH in the host's log, by the host's clock
# from the request read to its last byte; with "query", its query instead
# (a signed address stays good for 600 s).
host_request() {  # LOG PATH rate|query
    python3 - "$@" <<'EOF'
import json, sys
value = "0" if sys.argv[3] == "rate" else ""
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") != "request" or r.get("path") != sys.argv[2]:
        continue
    if sys.argv[3] == "query":
        value = r.get("query", "")
    elif r.get("sent"):
        value = "%.1f" % (r["sent"] / max(r["time"] - r["started"], 1e-3) / 1e6)
print(value)
EOF
}

install() {
    header "5. the silent install, x86_64 test build (end to end: s, lower is faster; download: MB/s)"
    local dir="$bench/install" win="$winbuild\\bench\\install" host_args
    mkdir -p "$dir/root" "$dir/control" "$dir/plan"
    rm -f "$dir/control/"*.json
    mapfile -t host_args <"$build/hosts/host.args"
    python3 "$repo/tests/hosts/loophost.py" start --pid-file "$dir/loophost.pid" --root "$dir/root" \
        --control "$dir/control" --log "$dir/requests.log" --mount "/bench/=$dir/" "${host_args[@]}"
    printf '[plan]\r\nreports=3600,3605:10,3605:40,3605:99,3606\r\nhold_ms=3000\r\nreport_gap_ms=200\r\n' \
        >"$dir/plan/setup_plan.ini"
    printf 'log=%s\\steps.log\n' "$win" >"$dir/seams.txt"
    export ZEQ_TEST_SEAMS="$win\\seams.txt" ZEQ_SETUP_PLAN="$win\\plan\\setup_plan.ini"
    export ZEQ_TEST_CA_FILE="$winbuild\\testca\\ca.pem"
    local installed="$WINEPREFIX/drive_c/Program Files/Zeq" https_port query
    https_port="$(host_arg --https-port)"
    local e2e=() alone=() task=() curl_host=() curl_own=()
    clean() {
        rm -rf "$installed" "$WINEPREFIX/drive_c/bench-alone"
        find "$WINEPREFIX/drive_c/users" -path '*5D71384B-38EA-4fe7-8C03-64840F939E27*' -type f -delete 2>/dev/null || true
    }
    for _ in $(seq "$runs"); do
        clean
        e2e+=("$(seconds_of "$wine64" "$bin/ZeqInstaller.exe" /S)")
        # The folder's last level is "VirUrir" in whatever case the wizard chose.
        find "$installed" -iname installed.txt 2>/dev/null | grep -q . ||
            { echo "bench: the silent install did not install" >&2; exit 1; }
        alone+=("$(seconds_of "$wine64" "$bin/ZeqSetupStandin.exe" /S "/D=C:\\bench-alone")")
        clean
        printf '{"rules": [{"path": "/Dadidez_eve/setup.cab", "file": "/bench/package/setup.cab"}]}\n' \
            >"$dir/control/big.json"
        "$wine64" "$bin/ZeqInstaller.exe" /S >/dev/null 2>&1 || true
        rm -f "$dir/control/big.json"
        task+=("$(host_request "$dir/requests.log" /bench/setup200.exe rate)")
        query="$(host_request "$dir/requests.log" /bench/setup200.exe query)"
        curl_own+=("$(curl -s --cacert "$build/testca/ca.pem" -o "$WINEPREFIX/drive_c/bench-curl.bin" -w '%{speed_download}' \
            "https://localhost:$https_port/bench/setup200.exe?$query" | awk '{printf "%.1f", $1 / 1e6}')")
        rm -f "$WINEPREFIX/drive_c/bench-curl.bin"
        curl_host+=("$(host_request "$dir/requests.log" /bench/setup200.exe rate)")
    done
    clean
    python3 "$repo/tests/hosts/loophost.py" stop --pid-file "$dir/loophost.pid" || true
    line "silent install, end to end (s)" "$(median "${e2e[@]}")" "$(median "${alone[@]}")" \
        "vs the setup stand-in alone, same plan"
    line "setup download, install page's road, ${payload_mib} MiB https" "$(median "${task[@]}")" \
        "$(median "${curl_host[@]}")" "vs curl on the host, same file and host (host's clock)"
    line "setup download, install page's road, ${payload_mib} MiB https" "$(median "${task[@]}")" \
        "$(median "${curl_own[@]}")" "vs curl on the host (curl's own figure)"
}

measure() {
    header "ZeqInstaller speed, test build $arch under wine64: medians of $runs runs; columns: ours, reference, ours/reference"
    lines+=("cores: $(nproc); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)")
    echo "${lines[-1]}"
    for section in sizes verification digests downloads buffer starts install; do
        [ -z "$only" ] || [ "$only" = "$section" ] || continue
        "$section"
    done
    lines+=("" "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)")
    echo
    echo "${lines[-1]}"
    printf '%s\n' "${lines[@]}" >"$bench/last.txt"
}

case "$phase" in
    prepare) prepare ;;
    namespace) namespace ;;
    measure) measure ;;
    *) echo "bench: unknown phase $phase" >&2; exit 2 ;;
esac
