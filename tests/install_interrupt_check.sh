#!/bin/sh
# The install test stopped half-way, while the program runs as its account,
# still removes what it made: the account, its home and its processes, so
# that a stopped run leaves nothing behind for the next. Exit 77 (skipped)
# when the install test itself would skip.
#   install_interrupt_check.sh BUILD_DIR
set -u
build_dir=$1
here=$(dirname "$0")
wait_limit=120   # seconds for the install test to reach its program

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root, as the install test does"
for program in pgrep id; do
    command -v "$program" >/dev/null 2>&1 || skip "no $program"
done

out=$(mktemp /tmp/olva-interrupt.XXXXXX)
check=
cleanup() {
    [ -z "$check" ] || kill "$check" 2>/dev/null || true
    rm -f "$out"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

for signal in TERM HUP; do
    sh "$here/install_check.sh" "$build_dir" >"$out" 2>&1 &
    check=$!
    # The program up as the run's own account.
    user=
    tries=$((wait_limit * 5))
    while [ "$tries" -gt 0 ]; do
        if ! kill -0 "$check" 2>/dev/null; then
            wait "$check"
            [ $? -ne 77 ] || skip "the install test skipped: $(cat "$out")"
            fail "the install test ended before its program ran: $(cat "$out")"
        fi
        user=$(sed -n 's/^running as the account //p' "$out")
        [ -n "$user" ] && pgrep -u "$user" -x olva_service >/dev/null && break
        tries=$((tries - 1))
        sleep 0.2
    done
    [ "$tries" -gt 0 ] || fail "the program never ran as the run's account: $(cat "$out")"

    kill -s "$signal" "$check"
    tries=$((wait_limit * 5))
    while kill -0 "$check" 2>/dev/null && [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        sleep 0.2
    done
    kill -0 "$check" 2>/dev/null && fail "SIG$signal did not end the install test: $(cat "$out")"
    wait "$check"
    check=
    if id "$user" >/dev/null 2>&1; then fail "SIG$signal left the account $user: $(cat "$out")"; fi
    [ ! -e "/home/$user" ] || fail "SIG$signal left /home/$user"
    if pgrep -u "$user" >/dev/null 2>&1; then fail "SIG$signal left processes of $user running"; fi
done
echo "stopped by SIGTERM and SIGHUP, the install test left no account behind"
