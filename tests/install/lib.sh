# shellcheck shell=bash disable=SC2034  # constants for the tests that source this file
# Shared by the install and privilege tests: a test user of their own, and sweeps of loopback run
# as that user inside a network namespace made for the run. Nothing leaves the machine.
set -euo pipefail

# The tools the tests run are Debian's, installed by scripts/setup.sh: a shim that a user's set-up
# puts earlier on PATH (pyenv's python3 runs a dozen shell processes on every start, 0.4 s) must
# neither replace nor slow them.
PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The kernel's answer to "refuses ping sockets and raw sockets", word for word.
NO_RIGHT_MESSAGE="This process may not send ICMP echo requests: the kernel refuses it both ping sockets and raw sockets. Either allow ping sockets for the user's group, for example with sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (the range must include the user's group), or give the program the raw-socket right with setcap cap_net_raw+ep Varkesh (or run it as root)."
PING_SOCKETS_OFF="1 0"            # what a new network namespace starts with
PING_SOCKETS_ON="0 2147483647"    # every group, systemd's default

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
say() { echo "== $*"; }

CLEANUP=()
cleanup() {
    local i
    for ((i = ${#CLEANUP[@]} - 1; i >= 0; i--)); do eval "${CLEANUP[i]}" || true; done
}
trap cleanup EXIT

require_root() {
    [ "$(id -u)" -eq 0 ] || skip "needs root: a test user, network namespaces, setcap"
    unshare -n -m true 2>/dev/null || skip "cannot make network and mount namespaces"
    command -v setcap >/dev/null || skip "setcap missing (libcap2-bin)"
}

# A system user and group of the same name, made for this run and removed at its end.
make_test_user() {
    TEST_USER="trelvano-t$$"
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --user-group "$TEST_USER"
    CLEANUP+=("userdel '$TEST_USER'")
    # Qt makes /tmp/runtime-USER for a user without XDG_RUNTIME_DIR (the program with a window).
    CLEANUP+=("rm -rf '/tmp/runtime-$TEST_USER'")
}

# A folder that the test user owns, for its reports and its home.
make_work() {
    WORK=$(mktemp -d /tmp/trelvano-rights.XXXXXX)
    CLEANUP+=("rm -rf '$WORK'")
    chmod 755 "$WORK"
}

# make_copies PROGRAM: a test user and a work folder of this run, and two copies of PROGRAM
# there: $WORK/Varkesh with the file capability cap_net_raw+ep (it goes on a copy, not on the
# build's file) and $WORK/Varkesh-plain without.
make_copies() {
    make_test_user
    make_work
    install -m 755 "$1" "$WORK/Varkesh"
    setcap cap_net_raw+ep "$WORK/Varkesh"
    install -m 755 "$1" "$WORK/Varkesh-plain"
}

# sweep PROGRAM RANGE NAME [VAR=VALUE...] [-- WORD...]: sweeps 127.0.0 as the test user in a new
# network namespace whose ping_group_range is RANGE, with the variables added to its otherwise
# empty environment and the words after its folder argument; reports and the observed
# capabilities land in $WORK/NAME. The words are read as more of the folder's name, which is
# made (and written to $WORK/NAME/folder) for the reports to land in.
sweep() {
    local program=$1 range=$2 dir="$WORK/$3"
    shift 3
    local settings=() words=()
    while (($#)) && [ "$1" != -- ]; do settings+=("$1"); shift; done
    (($#)) && shift
    words=("$@")
    local folder="$dir/out${words[*]:+ ${words[*]}}"
    mkdir -p "$dir/out" "$dir/home" "$folder"
    chown -R "$TEST_USER:$TEST_USER" "$dir/out" "$dir/home" "$folder"
    echo "$folder" >"$dir/folder"
    # At the timed lab tests' priority: between the first held lookup and the look, the program
    # must not give that lookup up (8 s), and a loaded machine beside the suite's timed tests
    # once kept a script at the default priority from its look for longer than that.
    nice -n -20 unshare -n -m --propagation private \
        "$HERE/sweep_in_namespace.sh" "$program" "$TEST_USER" "$range" "$dir" \
        "${settings[@]}" -- "${words[@]}"
}

# expect_reports DIR: in the sweep's folder, 254 answering hosts of 127.0.0 in the full report, all of them in the short.
expect_reports() {
    local folder
    folder=$(cat "$1/folder")
    local full="$folder/_127.0.0.txt" short="$folder/_127.0.0.dat"
    [ -f "$full" ] || fail "full report missing in $folder"
    [ -f "$short" ] || fail "short report missing in $folder"
    [ "$(wc -l <"$full")" -eq 254 ] || fail "full report has $(wc -l <"$full") lines"
    [ "$(wc -l <"$short")" -eq 254 ] || fail "short report has $(wc -l <"$short") lines"
    local n=0 line
    while IFS= read -r line; do
        n=$((n + 1))
        [[ $line =~ ^127\.0\.0\.$n:$'\t'[0-9]+$'\t'[^$'\t']*$'\r'$ ]] ||
            fail "full report line $n: $(printf '%q' "$line")"
    done <"$full"
}

# expect_capabilities DIR EFFECTIVE: every thread that the sweep had when its lookups were held
# showed EFFECTIVE as its effective and permitted sets, and no_new_privs.
expect_capabilities() {
    local seen="$1/capabilities" threads
    threads=$(grep -c '^CapEff' "$seen") || true
    [ "$threads" -gt 1 ] || fail "only $threads thread seen during the sweep"
    ! grep -E '^Cap(Eff|Prm):' "$seen" | grep -v -E ":[[:space:]]+$2\$" ||
        fail "a thread held other capabilities than $2"
    ! grep '^NoNewPrivs:' "$seen" | grep -v -E ':[[:space:]]+1$' || fail "no_new_privs not set"
    say "$threads threads during the sweep, each with CapEff and CapPrm $2 and no_new_privs"
}

# expect_raw_sockets DIR helper|none: the program itself held no raw socket while it swept; with
# "helper", one helper process held them, with no capability and no_new_privs; with "none",
# there was no helper.
expect_raw_sockets() {
    local seen="$1/raw"
    grep -qx 'program 0' "$seen" || fail "the program held raw sockets: $(cat "$seen")"
    if [ "$2" = helper ]; then
        [ "$(grep -c '^helper ' "$seen")" -eq 1 ] || fail "not one helper: $(cat "$seen")"
        grep -qE '^helper [1-9][0-9]* CapPrm: 0+ CapEff: 0+ NoNewPrivs: 1 *$' "$seen" ||
            fail "the helper: $(grep '^helper' "$seen")"
        say "no raw socket in the program; its helper held $(awk '/^helper/ {print $2}' "$seen"), with no capability"
    else
        ! grep -q '^helper ' "$seen" || fail "a helper where none belongs: $(cat "$seen")"
        say "no raw socket in the program, and no helper"
    fi
}
