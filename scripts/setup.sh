# shellcheck shell=bash
# Sourced by ./run, ./test and ./demo: installs the Debian packages that are missing, then builds.
# TRELVANO_PRESET names the build variant, a preset of CMakePresets.json (default: default, in
# build/); CMAKE_ARGS may add options to its configuration.

packages=(
  g++ cmake make pkg-config python3  # the build (python3 draws the icon, reads the presets)
  qt6-base-dev libxcb1-dev           # window framework; the X display asked before Qt starts
  libgtest-dev                       # unit tests
  iproute2 procps dnsmasq-base       # the network lab: namespaces, sysctl, its DNS server
  tcpdump                            # captures in the lab tests
  nftables iputils-ping              # the lab: its rejections, its readiness probe
  fping                              # the lab's measuring stick behind a rate-limiting router
  libcap2-bin                        # capsh: dropping CAP_NET_RAW in tests
  xvfb x11-utils xdotool imagemagick # the real window under a virtual display
  xauth dbus-daemon python3-dbus python3-gi # a display that wants a cookie; a session bus and
                                     # a notification service of the tests' own
  groff-base man-db bsdextrautils dpkg-dev desktop-file-utils # man page, cpack's shlibdeps, desktop entry
  lintian devscripts                 # the Debian package's checks (tests/install/deb_test.sh)
)

# What CI alone runs: the libFuzzer targets (tests/fuzz/run-fuzzers.sh; the tests replay the
# corpus with the usual compiler) and shellcheck over every script (scripts/shellcheck.sh).
# shellcheck disable=SC2034  # read by .ci/run, which sources this file
ci_packages=(clang libclang-rt-14-dev shellcheck)

# The Windows build: cross-compiler, GoogleTest's sources, and Wine to run it (with Wine's
# recommended packages, as measured).
# shellcheck disable=SC2034  # read by .ci/run, which sources this file
windows_packages=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine64 wine
)

# ensure_packages [--with-recommends] [PACKAGE...]: the list above when none are named.
ensure_packages() {
  local recommends=--no-install-recommends
  if [ "${1:-}" = --with-recommends ]; then recommends=; shift; fi
  local wanted=("$@")
  ((${#wanted[@]})) || wanted=("${packages[@]}")
  local missing=()
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
      echo "missing packages: ${missing[*]} (run as root, or install them first)" >&2
      return 1
    fi
    echo "installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $recommends "${missing[@]}" >/dev/null
  fi
}

TRELVANO_PRESET=${TRELVANO_PRESET:-default}

# preset_dir [PRESET]: the build folder of a configure preset (default: TRELVANO_PRESET).
preset_dir() {
  python3 - "$ROOT" "${1:-$TRELVANO_PRESET}" <<'EOF'
import json, sys
root, name = sys.argv[1:]
presets = {p["name"]: p for p in json.load(open(root + "/CMakePresets.json"))["configurePresets"]}
if name not in presets:
    sys.exit(f"no configure preset {name!r} in CMakePresets.json: {', '.join(presets)}")
preset = presets[name]
while "binaryDir" not in preset:
    inherits = preset["inherits"]
    preset = presets[inherits if isinstance(inherits, str) else inherits[0]]
print(preset["binaryDir"].replace("${sourceDir}", root).replace("${presetName}", name))
EOF
}

# build_project [PRESET]: configures and builds a preset (default: TRELVANO_PRESET).
build_project() {
  local preset=${1:-$TRELVANO_PRESET}
  # shellcheck disable=SC2086  # CMAKE_ARGS is a list of options
  (cd "$ROOT" && cmake --preset "$preset" ${CMAKE_ARGS:-} >/dev/null &&
    cmake --build --preset "$preset" -j"$(nproc)")
}
