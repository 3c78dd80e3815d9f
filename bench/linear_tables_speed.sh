#!/usr/bin/env bash
# linear_tables_speed.sh: two inputs that once took time growing faster than
# their size, run as a user runs them, at two sizes each, beside `cat` of
# the same input timed in turns in the same run:
#   - `quibexr tabella` on a classic file whose "$F5=1" lines run together
#     on one physical line (every one a warning), 160 KB and 320 KB;
#   - `quibexr inserisci` of a line of "a" through a table whose bytes 00-06
#     are all "a" with a key of all seven, 1000 and 2000 characters.
# Linear work doubles with the input: the ratio of the two sizes is near 2
# (start-up aside). Figures: median and spread (min-max) of 7 runs, in ms,
# the anchor and the command timed in turns.
# Usage: bench/linear_tables_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
work="$(mktemp -d "$parent/linear-tables.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C

for n in 32000 64000; do
    { printf '41=A\r\n'; for _ in $(seq "$n"); do printf '$F5=1'; done; printf '\r\n'; } > "run$n.tbl"
done
printf '00=a\n01=a\n02=a\n03=a\n04=a\n05=a\n06=a\n00010203040506=b\n' > repeat.tbl
for n in 1000 2000; do head -c "$n" /dev/zero | tr '\0' a > "a$n.txt"; done
head -c 4096 /dev/zero > rom.bin

# Runs the anchor (cat of the input) and the command in turns, 7 times
# each, and prints the lines of both: median and spread, in ms.
declare -a anchorTimes commandTimes
stats() { printf '%s\n' "$@" | sort -n |
    awk '{ t[NR] = $1 } END { printf "%.2f %.2f %.2f", t[4] / 1000, t[1] / 1000, t[7] / 1000 }'; }
inTurns() { # input, command...
    local input="$1" start end
    shift
    anchorTimes=() commandTimes=()
    for _ in 1 2 3 4 5 6 7; do
        start="$(date +%s%N)"; cat "$input" > /dev/null; end="$(date +%s%N)"
        anchorTimes+=($(((end - start) / 1000)))
        start="$(date +%s%N)"; "$@" > /dev/null 2>&1 || true; end="$(date +%s%N)"
        commandTimes+=($(((end - start) / 1000)))
    done
}
show() { # label, "median min max"
    read -r median low high <<< "$2"
    printf '  %-34s %8s ms  (%s-%s)\n' "$1" "$median" "$low" "$high"
}

echo "Table loading, lines run together on one physical line:"
for n in 32000 64000; do
    size="$(stat -c %s "run$n.tbl")"
    inTurns "run$n.tbl" "$binary" tabella "run$n.tbl"
    show "cat, $((size / 1000)) KB" "$(stats "${anchorTimes[@]}")"
    t="$(stats "${commandTimes[@]}")"
    show "quibexr tabella, $((size / 1000)) KB" "$t"
    eval "load$n=\"${t%% *}\""
done
awk -v a="$load32000" -v b="$load64000" 'BEGIN { printf "  twice the file: %.2fx the time\n", b / a }'

echo "Compact insertion through keys that repeat:"
for n in 1000 2000; do
    inTurns "a$n.txt" "$binary" inserisci rom.bin repeat.tbl "a$n.txt" --a 0 -o out.bin
    show "cat, $n characters" "$(stats "${anchorTimes[@]}")"
    t="$(stats "${commandTimes[@]}")"
    show "quibexr inserisci, $n characters" "$t"
    eval "insert$n=\"${t%% *}\""
done
awk -v a="$insert1000" -v b="$insert2000" 'BEGIN { printf "  twice the script: %.2fx the time\n", b / a }'
echo "(the machine is shared with other work: figures vary with its load)"
