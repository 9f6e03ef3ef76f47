#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) in a
# build of their own and runs each for a bounded time. Nothing is sent: the targets only call
# pure functions and the window's command-line reading.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default 60); TARGET: packet, command_line (default both). The build is
# the preset "fuzz" of CMakePresets.json (build-fuzz/). A crash or broken invariant ends the run
# non-zero and leaves the input in tests/fuzz/crashes/TARGET/: keep it there (committed), fix
# the code, and every build replays it from then on.
set -euo pipefail
FUZZ=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$FUZZ/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(packet command_line)

declare -A max_len=([packet]=512 [command_line]=512)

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

status=0
for target in "${targets[@]}"; do
  exe=$(find "$build" -type f -name "${target}_fuzzer" -perm -u+x | head -n1)
  # New inputs the fuzzer finds go to a scratch corpus, not into the kept seeds.
  work=$build/fuzz-corpus/$target
  mkdir -p "$work" "$FUZZ/crashes/$target"
  echo "fuzz: $target for ${seconds} s"
  start=$SECONDS
  if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$FUZZ/lsan.supp \
        UBSAN_OPTIONS=print_stacktrace=1 \
        "$exe" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=60 \
        -print_final_stats=1 -artifact_prefix="$FUZZ/crashes/$target/" \
        "$work" "$FUZZ/corpus/$target"); then
    echo "fuzz: $target FAILED; inputs kept in tests/fuzz/crashes/$target/" >&2
    status=1
  fi
  echo "fuzz: $target ran $((SECONDS - start)) s"
done
exit "$status"
