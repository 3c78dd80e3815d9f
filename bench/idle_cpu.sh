#!/usr/bin/env bash
# idle_cpu.sh: what an idle editor costs, in a detached tmux session at
# 80 x 25: how often it wakes up and how much processor time it takes while
# nobody types, and its memory (peak resident set) after moving over the
# file, an edit, Z and Y, and a search to the end with no hit: with the demo
# ROM, a 10,000,000-byte ROM (backup mode: the working copy is made) and a
# sparse 6 GiB ROM (no-backup mode). Beside it, `cat` waiting on the same
# kind of terminal: a program that only sleeps until input comes.
# Usage: bench/idle_cpu.sh [path/to/quibexr] [idle seconds]
set -euo pipefail
binary="$(realpath "${1:-build/quibexr}")"
idle="${2:-10}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
socket="quibexr-idle-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

python3 "$repo/examples/make_demo_rom.py" "$work/demo.gb"
cp "$repo/examples/demo.tbl" "$work/demo.tbl"
head -c 10000000 /dev/urandom > "$work/ten.gb"
truncate -s 6G "$work/six.gb"

tmuxc() { tmux -L "$socket" -f /dev/null "$@"; }
# Waits until the pane shows $2 (at most 60 s).
wait_for() {
    for _ in $(seq 1200); do
        tmuxc capture-pane -p -t "$1" | grep -qF -- "$2" && return 0
        sleep 0.05
    done
    echo "timed out waiting for \"$2\" in $1" >&2
    tmuxc capture-pane -p -t "$1" >&2
    return 1
}
# Context switches of every thread: each is one wake-up from a sleep (or a
# preemption, which counts too).
switches() {
    local total=0 n
    for task in /proc/"$1"/task/*; do
        n="$(awk '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print s}' "$task/status")"
        total=$((total + n))
    done
    echo "$total"
}
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
field() { awk -v f="$2" '$1 == f {print $2}' "/proc/$1/status"; }

# idle <session> <pid>: wake-ups per second and processor share over $idle s.
measure_idle() {
    local w0 w1 c0 c1
    w0="$(switches "$2")"; c0="$(cpu_ns "$2")"
    sleep "$idle"
    w1="$(switches "$2")"; c1="$(cpu_ns "$2")"
    awk -v w="$((w1 - w0))" -v c="$((c1 - c0))" -v s="$idle" \
        'BEGIN { printf "%.1f wake-ups a second, %.3f%% of one processor", w / s, c / s / 1e7 }'
}

start() { # start <session> <command>
    tmuxc new-session -d -s "$1" -x 80 -y 25 "cd '$work' && TERM=xterm-256color exec $2"
    tmuxc display-message -p -t "$1" '#{pane_pid}'
}

pid="$(start cat "cat")"
sleep 1
echo "reference, cat waiting for input: $(measure_idle cat "$pid"); peak resident set $(field "$pid" VmHWM:) KiB"

for rom in demo.gb ten.gb six.gb; do
    table=demo.tbl
    session="${rom%.gb}"
    pid="$(start "$session" "'$binary' $rom $table")"
    wait_for "$session" "]-Esci"
    sleep 0.5
    idle_figures="$(measure_idle "$session" "$pid")"
    keys() { tmuxc send-keys -t "$session" "$@"; sleep 0.2; }
    keys End; keys PPage; keys Home; keys NPage; keys Down
    # An edit of one byte, taken back and made again.
    keys Space; keys Space; keys A; keys Escape
    wait_for "$session" "]-Esci"
    keys z; keys y
    # A search for a text that is nowhere: the whole file is read.
    keys s; tmuxc send-keys -t "$session" -l "Qzqxjvk"; sleep 0.2; keys Escape
    wait_for "$session" "Testo non trovato."
    size="$(stat -c %s "$work/$rom")"
    read_bytes="$(awk '$1 == "rchar:" {print $2}' "/proc/$pid/io")"
    echo "quibexr, $rom ($size bytes): idle $idle_figures; after reading $read_bytes bytes, peak resident set $(field "$pid" VmHWM:) KiB (target <= 10240)"
    tmuxc send-keys -t "$session" q
    sleep 0.5
done
