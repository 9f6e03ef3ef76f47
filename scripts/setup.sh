# Sourced by ./run and ./test: installs the Debian packages that are missing, then builds.
# BUILD_DIR and CMAKE_ARGS may be set by the caller.

packages=(
  g++ cmake make pkg-config          # the build
  qt6-base-dev                       # window framework
  libgtest-dev                       # unit tests
  iproute2 procps dnsmasq-base       # the network lab: namespaces, sysctl, its DNS server
  tcpdump                            # captures in the lab tests
  nftables iputils-ping python3      # the lab: its rejections, its readiness probe, reading captures
  libcap2-bin                        # capsh: dropping CAP_NET_RAW in tests
  xvfb x11-utils xdotool imagemagick # the real window under a virtual display
  clang libclang-rt-14-dev           # fuzz targets (tests/fuzz/run-fuzzers.sh)
  groff-base man-db bsdextrautils dpkg-dev desktop-file-utils # man page, cpack's shlibdeps, desktop entry
  lintian                            # the Debian package's check (tests/install/deb_test.sh)
)

# The Windows build: cross-compiler, GoogleTest's sources, and Wine to run it (with Wine's
# recommended packages, as measured).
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

build_project() {
  local dir=${BUILD_DIR:-build}
  cmake -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$ROOT/$dir" -j"$(nproc)"
}
