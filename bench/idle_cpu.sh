#!/usr/bin/env bash
# idle_cpu.sh: the processor time an idle editor uses, measured over 10 s
# in a detached tmux session at 80 x 25.
# Usage: bench/idle_cpu.sh [path/to/quibexr]
set -euo pipefail
binary="$(realpath "${1:-build/quibexr}")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
socket="quibexr-idle-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
python3 "$repo/examples/make_demo_rom.py" "$work/demo.gb"
cp "$repo/examples/demo.tbl" "$work/demo.tbl"
tmux -L "$socket" -f /dev/null new-session -d -s idle -x 80 -y 25 \
    "cd '$work' && TERM=xterm-256color '$binary' demo.gb demo.tbl"
sleep 1
shell_pid="$(tmux -L "$socket" display-message -p -t idle '#{pane_pid}')"
pid="$shell_pid"
if [ -r "/proc/$shell_pid/task/$shell_pid/children" ]; then
    child="$(cut -d' ' -f1 < "/proc/$shell_pid/task/$shell_pid/children")"
    [ -n "$child" ] && pid="$child"
fi
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz="$(getconf CLK_TCK)"
# schedstat gives nanoseconds on the processor, finer than clock ticks.
ns() { awk '{print $1}' "/proc/$1/schedstat"; }
t0="$(ticks "$pid")"; n0="$(ns "$pid")"
sleep 10
t1="$(ticks "$pid")"; n1="$(ns "$pid")"
awk -v t="$((t1 - t0))" -v hz="$hz" -v n="$((n1 - n0))" 'BEGIN {
    printf "idle editor over 10 s: %.3f%% of one processor (%d clock ticks, %.1f ms on the processor); target < 1%%\n",
        n / 1e8, t, n / 1e6 }'
tmux -L "$socket" send-keys -t idle q
