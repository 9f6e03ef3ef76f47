#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) in a
# build of their own and runs them side by side for a bounded time, each with its own log,
# shown when it ends. Nothing is sent: the targets only call pure functions and the window's
# command-line reading.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS [TARGET...]]
#
# SECONDS of wall time (default 60); TARGET: packet, raw_echo_request, command_line (default all). The build is
# the preset "fuzz" of CMakePresets.json (build-fuzz/). A crash or broken invariant ends the run
# non-zero and leaves the input in tests/fuzz/crashes/TARGET/: keep it there (committed), fix
# the code, and every build replays it from then on.
set -euo pipefail
FUZZ=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$FUZZ/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(packet raw_echo_request command_line)

declare -A max_len=([packet]=512 [raw_echo_request]=1024 [command_line]=512)

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "run-fuzzers: $tool is missing" >&2; exit 2; }
done

# The preset instruments the whole code under test for coverage; only the fuzz executables link
# libFuzzer's main.
# shellcheck source=SCRIPTDIR/../../scripts/setup.sh
source "$ROOT/scripts/setup.sh"
build=$(preset_dir fuzz)
(cd "$ROOT" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzzer}")

# run TARGET: one fuzzer for SECONDS; its output goes to its log.
run() {
  local target=$1 exe work
  exe=$(find "$build" -type f -name "${target}_fuzzer" -perm -u+x | head -n1)
  # New inputs the fuzzer finds go to a scratch corpus, not into the kept seeds.
  work=$build/fuzz-corpus/$target
  mkdir -p "$work" "$FUZZ/crashes/$target"
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$FUZZ/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$exe" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$FUZZ/crashes/$target/" \
    "$work" "$FUZZ/corpus/$target") >"$logs/$target.log" 2>&1
}

logs=$(mktemp -d /tmp/trelvano-fuzz.XXXXXX)
trap 'rm -rf "$logs"' EXIT
echo "fuzz: ${targets[*]} for ${seconds} s side by side"
declare -A pid=()
for target in "${targets[@]}"; do
  run "$target" &
  pid[$target]=$!
done
status=0
for target in "${targets[@]}"; do
  if wait "${pid[$target]}"; then
    echo "fuzz: $target: $(grep -E '^(stat::number_of_executed_units|Done)' "$logs/$target.log" | tr '\n' ' ')"
  else
    cat "$logs/$target.log"
    echo "fuzz: $target FAILED; inputs kept in tests/fuzz/crashes/$target/" >&2
    status=1
  fi
done
exit "$status"
