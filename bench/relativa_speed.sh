#!/usr/bin/env bash
# relativa_speed.sh: `quibexr relativa` end to end on a 256 MiB image in the
# page cache, beside `cat` of the same file to /dev/null, timed in turns in
# the same run (each round runs cat, then every relativa search once), so
# that a busy machine slows all of them alike. The image is random bytes:
#   - "Welcome", letters in order, 8 bit (no hit);
#   - "Welcome", letters in order, 16 bit little endian (no hit);
#   - "banana", repeated letters (random bytes give a few hits);
# and, for comparison, `quibexr cerca --hex` of 8 bytes over the same block
# reader.
# Prints, for each, the median of 7 runs, the spread (fastest - slowest)
# and the median against cat's median (target: at most 2x).
# Usage: bench/relativa_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
work="$(mktemp -d "$parent/relativa-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C

head -c $((256 << 20)) /dev/urandom > rom.bin
length="$(stat -c %s rom.bin)"
printf '41=A\n' > ascii.tbl
runs=7

read_all() { cat rom.bin > /dev/null; }
relative8() { "$binary" relativa rom.bin Welcome > /dev/null 2>&1 || true; }
relative16() { "$binary" relativa rom.bin Welcome --16 > /dev/null 2>&1 || true; }
repeated() { "$binary" relativa rom.bin banana --uguali > /dev/null 2>&1 || true; }
# The exact search on the same block reader, for comparison.
exact() { "$binary" cerca rom.bin ascii.tbl --hex "41 93 27 C4 5E B1 38 6D" > /dev/null 2>&1 || true; }
names=(read_all relative8 relative16 repeated exact)
labels=("cat (reference)" "relativa Welcome" "relativa Welcome --16" "relativa banana --uguali"
    "cerca --hex, 8 bytes")

cat rom.bin > /dev/null # in the page cache
# The in-order searches must find nothing, or they do other work than a scan.
for check in "Welcome" "Welcome --16"; do
    # shellcheck disable=SC2086
    if "$binary" relativa rom.bin $check > /dev/null 2>&1; then
        echo "relativa $check found a hit in random bytes: no figures" >&2
        exit 1
    fi
done
hits="$("$binary" relativa rom.bin banana --uguali | wc -l || true)"

declare -A times
for ((round = 0; round < runs; ++round)); do
    for name in "${names[@]}"; do
        start="$(date +%s%N)"
        "$name"
        end="$(date +%s%N)"
        times[$name]+="$((end - start)) "
    done
done

# median and spread of a list of nanoseconds, in ms
stats() { tr ' ' '\n' <<< "$1" | grep . | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)] / 1e6, v[1] / 1e6, v[NR] / 1e6 }'; }

echo "relativa on a $((length >> 20)) MiB image of random bytes in the page cache,"
echo "median of $runs runs timed in turns (the machine may be shared: see the spread):"
read -r cat_median _ _ <<< "$(stats "${times[read_all]}")"
for i in "${!names[@]}"; do
    name="${names[$i]}"
    read -r median low high <<< "$(stats "${times[$name]}")"
    line="$(printf '  %-26s median %7.1f ms  spread %7.1f - %7.1f ms  %6.0f MB/s' \
        "${labels[$i]}" "$median" "$low" "$high" \
        "$(awk -v n="$length" -v ms="$median" 'BEGIN { print n / (ms / 1e3) / 1e6 }')")"
    if [ "$name" != read_all ]; then
        line+="$(awk -v a="$median" -v b="$cat_median" \
            'BEGIN { r = a / b; printf "   %.2fx cat (target <= 2x) %s", r, (r <= 2 ? "ok" : "MISSED") }')"
    fi
    echo "$line"
done
echo "  (banana --uguali: $hits hits printed)"
