#!/usr/bin/env bash
# The output folder belongs to another user, inside a sticky world-writable folder, and that
# user swaps it mid-sweep: renames it and puts a symbolic link to a root-only folder in its
# place. Root's sweep still writes both reports into the folder it was given (now renamed), and
# nothing into the root-only folder; the earlier report it replaces keeps its owner and its
# 0600. fs.protected_symlinks would not help either way: it guards only the last component of a
# name, and the folder is not the last component of a report's name.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
labs_up half
lab_half=${LAB}_half

user=trelvano-$TAG
useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --user-group "$user"
trap 'userdel "$user" 2>/dev/null || true; cleanup_test' EXIT
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }

# $WORK/shared     root's, 1777, like /tmp
# ├── scans        the user's: the sweep's output folder, with the user's earlier 0600 report
# $WORK/rootonly   root's, 0700: where the link will point
chmod 711 "$WORK"
mkdir -m 1777 "$WORK/shared"
mkdir -m 700 "$WORK/rootonly"
as_user mkdir -m 755 "$WORK/shared/scans"
as_user sh -c "umask 077 && printf 'an earlier report\r\n' >'$WORK/shared/scans/$FULL'"

lab pingsockets "$lab_half" on
expected_reports "$lab_half" "$WORK/exp"

# Once the probes run, the command line has been read long ago; the half lab's silent hosts keep
# the sweep busy for about 5 s more.
start=$(date +%s%N)
if ! sweep_until_probes "$lab_half" "$WORK/shared/scans"; then
    fail "the sweep never showed its probes"
    finish
fi
pid=$SWEEP_PID
as_user mv "$WORK/shared/scans" "$WORK/shared/scans.moved"
as_user ln -s "$WORK/rootonly" "$WORK/shared/scans"
# The swap came before the reports: the sweep still runs and has replaced nothing yet.
if kill -0 "$pid" 2>/dev/null && [[ ! -e $WORK/shared/scans.moved/$SHORT ]]; then
    pass "the folder is swapped mid-sweep, $((($(date +%s%N) - start) / 1000000)) ms after the start"
else
    fail "the sweep had ended or written its reports before the swap"
fi
rc=0
wait "$pid" || rc=$?

expect "exit code 0" 0 "$rc"
expect "nothing on standard output or error" "" "$(cat "$WORK/shared/scans.out" "$WORK/shared/scans.err")"
folder_holds "the root-only folder stays empty" "$WORK/rootonly"
folder_holds "both reports in the renamed folder, no temporary file" \
    "$WORK/shared/scans.moved" "$FULL" "$SHORT"
check_report "full report byte for byte" "$WORK/exp/full" "$WORK/shared/scans.moved/$FULL"
check_report "short report byte for byte" "$WORK/exp/short" "$WORK/shared/scans.moved/$SHORT"
expect "the replaced full report keeps its owner, group and bits" "$user $user 600" \
    "$(stat -c '%U %G %a' "$WORK/shared/scans.moved/$FULL")"
expect "the link in the folder's place is untouched" "$WORK/rootonly" "$(readlink "$WORK/shared/scans")"

finish
