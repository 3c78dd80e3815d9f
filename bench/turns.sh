# turns.sh: timing for the shell benchmarks, sourced by them. Each figure
# is the median and the spread (the fastest and the slowest) of at least
# seven runs, and the commands compared (the `quibexr` command as a user
# runs it, and its anchor: `cat`, `cp` or `grep` of the same file) run in
# turns, one after the other in every round, so that a machine that slows
# down or speeds up meanwhile weighs on all of them alike.
#
#   in_turns ROUNDS NAME... runs the shell functions NAME in turns, ROUNDS
#       rounds (at least 7); a function NAME_setup, where there is one,
#       runs untimed before NAME in every round. The times (ns) are kept.
#   median NAME, low NAME, high NAME: of the times kept for NAME, in ns.
#   shown NAME [BYTES]: "12.34 ms (11.90-14.02)", and the rate of BYTES at
#       the median in MB/s (10^6 bytes a second).
#   ratio NAME ANCHOR: the median of NAME over the median of ANCHOR.
#   verdict NAME ANCHOR TARGET: the ratio and "ok" or "MISSED" for TARGET.

declare -gA turn_times=()

in_turns() {
    local rounds="$1" name start end
    shift
    [ "$rounds" -ge 7 ] || rounds=7
    for name in "$@"; do turn_times[$name]=""; done
    for _ in $(seq "$rounds"); do
        for name in "$@"; do
            if declare -F "${name}_setup" > /dev/null; then "${name}_setup"; fi
            start="$(date +%s%N)"
            "$name" > /dev/null
            end="$(date +%s%N)"
            turn_times[$name]+="$((end - start)) "
        done
    done
}

# The times of NAME, one a line, sorted.
turn_sorted() { tr ' ' '\n' <<< "${turn_times[$1]}" | grep . | sort -n; }
median() {
    turn_sorted "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%d\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
low() { turn_sorted "$1" | head -n 1; }
high() { turn_sorted "$1" | tail -n 1; }

shown() {
    awk -v m="$(median "$1")" -v lo="$(low "$1")" -v hi="$(high "$1")" -v n="${2:-0}" 'BEGIN {
        printf "%8.2f ms (%.2f-%.2f)", m / 1e6, lo / 1e6, hi / 1e6
        if (n > 0) printf " %6.0f MB/s", n / (m / 1e9) / 1e6 }'
}
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%.2f", a / b }'; }
verdict() {
    awk -v r="$(ratio "$1" "$2")" -v t="$3" 'BEGIN {
        printf "%.2fx (target <= %sx)  %s", r, t, (r <= t ? "ok" : "MISSED") }'
}
