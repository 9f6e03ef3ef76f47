#!/usr/bin/env bash
# The real Varkesh, headless, when the machine fails it. Each case says what the user sees (exit
# code, standard error) and what stays on disk, and checks exactly that:
#   - the disk fills up while the full or the short report is written (a small tmpfs)
#   - the folder is on a read-only file system (root passes permission bits, not a read-only mount)
#   - too few open files allowed (ulimit -n), or most of them inherited already
#   - probe threads that cannot be created (ulimit -u, as a user of its own; root ignores it)
# Read-only reports, reports that are symbolic links and a silent DNS server: lab_sweep_refusals.
#
# The test's lab is built first; the rest runs in a private mount namespace of its own, so its
# small file systems are seen by its sweeps (ip netns exec copies the mounts) and by nothing
# else, and vanish with it. The lab's namespaces, added before, are seen from there.
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
if [[ -z ${FAULT_LAB:-} ]]; then
    labs_up all
    rc=0
    FAULT_LAB=$LAB unshare --mount --propagation private "$0" "$@" || rc=$?
    exit "$rc"
fi
LAB=$FAULT_LAB
# shellcheck source=SCRIPTDIR/sweep_lib.sh
source "$LAB_DIR/sweep_lib.sh"
lab_all=${LAB}_all
# The user of its own needs ping sockets (no CAP_NET_RAW); the others do not mind.
lab pingsockets "$lab_all" on
expected_reports "$lab_all" "$WORK/exp"
hex() { od -An -tx1 | tr -d ' \n'; }
trim() { local s=$1; s=${s#"${s%%[! ]*}"}; printf '%s' "${s%"${s##*[! ]}"}"; }

readonly EARLIER_FULL=$'an earlier full report\r\n' EARLIER_SHORT=$'an earlier short report\r\n'

# report_is DESC FILE new-full|new-short|earlier-full|earlier-short|absent
report_is() {
    local desc=$1 file=$2 state=$3
    case $state in
    absent) if [[ -e $file || -L $file ]]; then fail "$desc: absent"; else pass "$desc: absent"; fi ;;
    earlier-full) expect "$desc: the earlier one, byte for byte" "$(printf '%s' "$EARLIER_FULL" | hex)" "$(hex <"$file" 2>&1)" ;;
    earlier-short) expect "$desc: the earlier one, byte for byte" "$(printf '%s' "$EARLIER_SHORT" | hex)" "$(hex <"$file" 2>&1)" ;;
    new-full) check_report "$desc: the new one, complete" "$WORK/exp/full" "$file" ;;
    new-short) check_report "$desc: the new one, complete" "$WORK/exp/short" "$file" ;;
    esac
}

# --- A full disk, a read-only file system ---------------------------------------------------------
# The folder is a tmpfs of SIZE (4 KiB pages; "ro" mounts it read-only after the earlier reports
# are in). The full report of the all-alive lab takes 3 pages, the short one 3; a new report is
# written beside the earlier one and renamed over it when complete, so both take room at once.
# What the user sees is one line on standard error that names the file: a full disk is found
# out while writing (exit code 1: no display, nobody to press OK), a read-only one when the
# folder is opened, before any echo (exit code 2). What stays is the earlier report wherever the
# new one failed, and never a temporary file.
# size | earlier reports | exit code | file named | message     | full report after | short report after
read -r -d '' table <<'TABLE' || true
12k    | yes | 1 | FULL  | Disk full          | earlier-full | earlier-short
20k    | yes | 1 | SHORT | Disk full          | new-full     | earlier-short
4k     | no  | 1 | FULL  | Disk full          | absent       | absent
12k    | no  | 1 | SHORT | Disk full          | new-full     | absent
ro     | yes | 2 | FULL  | File access denied | earlier-full | earlier-short
ro     | no  | 2 | FULL  | File access denied | absent       | absent
TABLE
while IFS='|' read -r size earlier code named message full short; do
    size=$(trim "$size") earlier=$(trim "$earlier") message=$(trim "$message")
    code=$(trim "$code") named=$(trim "$named")
    full=$(trim "$full") short=$(trim "$short")
    case_name="tmpfs $size, earlier reports: $earlier"
    dir=$WORK/mount-$size-$earlier
    mkdir "$dir"
    mount -t tmpfs -o "size=${size/ro/64k},mode=755" fault "$dir"
    if [[ $earlier == yes ]]; then
        printf '%s' "$EARLIER_FULL" >"$dir/$FULL"
        printf '%s' "$EARLIER_SHORT" >"$dir/$SHORT"
    fi
    [[ $size == ro ]] && mount -o remount,ro "$dir"
    sweep "$lab_all" "$dir"
    echo "     $case_name: the user sees exit code $SWEEP_RC and: $(cat "$dir.err")"
    expect "$case_name: exit code $code" "$code" "$SWEEP_RC"
    expect "$case_name: the error on standard error" "Varkesh: cannot write $dir/${!named}: $message." "$(cat "$dir.err")"
    report_is "$case_name: full report" "$dir/$FULL" "$full"
    report_is "$case_name: short report" "$dir/$SHORT" "$short"
    kept=()
    [[ $full != absent ]] && kept+=("$FULL")
    [[ $short != absent ]] && kept+=("$SHORT")
    folder_holds "$case_name: no temporary file left" "$dir" "${kept[@]}"
    umount "$dir"
done <<<"$table"

# --- Open files ---------------------------------------------------------------------------------
# A sweep holds up to an echo socket and a lookup socket per address at once. Varkesh raises its
# soft limit as far as needed; when the hard limit (or what is already open) leaves too little it
# refuses before any window, with one message, and writes nothing. Below a handful even the
# dynamic loader cannot open Qt's libraries: its own message, exit code 127, before our code runs.
readonly NOFILE_MESSAGE="files at once; a sweep needs 572 besides those already open: a socket for the echo and one for the name lookup of each of the 254 addresses, and the window's own. Raise the limit, for example with ulimit -n 4096."
# soft:hard limit | descriptors inherited | exit code | standard error (a pattern) | reports
read -r -d '' table <<'TABLE' || true
3:3       | 0   | 127 | *error while loading shared libraries: *Error 24* | none
64:64     | 0   | 2   | Varkesh: This process may open only 64 <message>  | none
16:4096   | 0   | 0   |                                                   | complete
1024:1024 | 700 | 2   | Varkesh: This process may open only 1024 <message>| none
TABLE
while IFS='|' read -r limits inherited code message reports; do
    limits=$(trim "$limits") inherited=$(trim "$inherited") code=$(trim "$code")
    message=$(trim "$message") reports=$(trim "$reports")
    message=${message//<message>/$NOFILE_MESSAGE}
    case_name="ulimit -n $limits, $inherited descriptors inherited"
    dir=$WORK/nofile-${limits/:/-}-$inherited
    mkdir "$dir"
    # shellcheck disable=SC2016  # the inner shell expands them
    sweep "$lab_all" "$dir" bash -c 'for ((i = 0; i < $1; i++)); do exec {fd}</dev/null; done
        shift; exec prlimit --nofile="$1" -- "${@:2}"' holder "$inherited" "$limits"
    echo "     $case_name: the user sees exit code $SWEEP_RC and: $(cat "$dir.err")"
    expect "$case_name: exit code $code" "$code" "$SWEEP_RC"
    expect "$case_name: standard error" "$message" "$(cat "$dir.err")"
    if [[ $reports == complete ]]; then
        folder_holds "$case_name: both reports" "$dir" "$FULL" "$SHORT"
        report_is "$case_name: full report" "$dir/$FULL" new-full
        report_is "$case_name: short report" "$dir/$SHORT" new-short
    else
        folder_holds "$case_name: no file" "$dir"
    fi
done <<<"$table"

# --- Threads that cannot be created -------------------------------------------------------------
# RLIMIT_NPROC counts every thread of a user, and root is exempt: a user of its own (no entry in
# /etc/passwd needed) with room for 60 threads. StartScan stops at the first probe it cannot
# create; the error box carries the system's message, headless on standard error with exit
# code 1, and no report is written. With room for 400, the same user sweeps (the control).
# Its number is the test's own (no other process of it counts against the limit).
readonly TEST_UID=$((2000000 + $$))
chmod 711 "$WORK"   # the user passes through to its own folders
# nproc | exit code | standard error
read -r -d '' table <<'TABLE' || true
60  | 1 | Varkesh: Thread creation error: Resource temporarily unavailable.
400 | 0 |
TABLE
while IFS='|' read -r nproc code message; do
    nproc=$(trim "$nproc") code=$(trim "$code") message=$(trim "$message")
    case_name="ulimit -u $nproc, a user of its own"
    dir=$WORK/nproc-$nproc
    mkdir -p "$dir" "$dir.runtime"
    chmod 700 "$dir.runtime"
    chown "$TEST_UID:$TEST_UID" "$dir" "$dir.runtime"
    sweep "$lab_all" "$dir" env XDG_RUNTIME_DIR="$dir.runtime" prlimit --nproc="$nproc" -- \
        setpriv --reuid="$TEST_UID" --regid="$TEST_UID" --clear-groups
    echo "     $case_name: the user sees exit code $SWEEP_RC and: $(cat "$dir.err")"
    expect "$case_name: exit code $code" "$code" "$SWEEP_RC"
    expect "$case_name: standard error" "$message" "$(cat "$dir.err")"
    if ((code == 0)); then
        folder_holds "$case_name: both reports" "$dir" "$FULL" "$SHORT"
        report_is "$case_name: full report" "$dir/$FULL" new-full
    else
        folder_holds "$case_name: no file" "$dir"
    fi
done <<<"$table"

finish
