#!/usr/bin/env bash
# cerca_speed.sh: `quibexr cerca` end to end on a 256 MiB image in the page
# cache, beside `grep -c -F -a` on the same file and the same bytes, and
# `cat` of the file to /dev/null, each measured in the same run. The image
# is random bytes; the searches find nothing, so both read the whole file:
#   - 8 bytes given in hex (`--hex`), to grep as a pattern file;
#   - a text through the table ("Cercando"), to grep as it is.
# Figures are the best of five runs, in ms and MB/s (10^6 bytes a second).
# Usage: bench/cerca_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
work="$(mktemp -d "$parent/cerca-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((256 << 20)) /dev/urandom > rom.bin
printf '\x41\x93\x27\xc4\x5e\xb1\x38\x6d' > pattern.bin
for b in $(seq 32 126); do printf '%02X=\x'"$(printf %02x "$b")"'\r\n' "$b"; done > ascii.tbl
length="$(stat -c %s rom.bin)"
export LC_ALL=C

# Prints the best of five runs of the command, in nanoseconds.
best() {
    local best_ns="" start end ns
    for _ in 1 2 3 4 5; do
        start="$(date +%s%N)"
        "$@" > /dev/null || true
        end="$(date +%s%N)"
        ns=$((end - start))
        if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns="$ns"; fi
    done
    echo "$best_ns"
}
rate() { awk -v n="$length" -v ns="$1" 'BEGIN { printf "%7.1f ms %6.0f MB/s", ns / 1e6, n / (ns / 1e9) / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { r = a / b; printf "%.2fx (target <= %sx)  %s", r, t, (r <= t ? "ok" : "MISSED") }'; }

cerca_hex() { "$binary" cerca rom.bin ascii.tbl --hex "41 93 27 C4 5E B1 38 6D"; }
grep_hex() { grep -c -F -a -f pattern.bin rom.bin; }
cerca_text() { "$binary" cerca rom.bin ascii.tbl Cercando; }
grep_text() { grep -c -F -a Cercando rom.bin; }
read_all() { cat rom.bin > /dev/null; }

cat rom.bin > /dev/null # in the page cache
# Both must find nothing, or the figures compare different work.
for check in cerca_hex cerca_text; do
    if "$check" > /dev/null; then echo "$check found the pattern: no figures" >&2; exit 1; fi
done
[ "$(grep_hex || true)" = 0 ] && [ "$(grep_text || true)" = 0 ] ||
    { echo "grep found the pattern: no figures" >&2; exit 1; }

echo "cerca on a $((length >> 20)) MiB image of random bytes, nothing found:"
t_cat="$(best read_all)"
echo "  reference cat:          $(rate "$t_cat")"
t_grep_hex="$(best grep_hex)"
t_cerca_hex="$(best cerca_hex)"
echo "  grep -c -F -a, 8 bytes: $(rate "$t_grep_hex")"
echo "  cerca --hex, 8 bytes:   $(rate "$t_cerca_hex")   cerca / grep $(ratio "$t_cerca_hex" "$t_grep_hex" 1.5)"
t_grep_text="$(best grep_text)"
t_cerca_text="$(best cerca_text)"
echo "  grep -c -F -a, text:    $(rate "$t_grep_text")"
echo "  cerca, text:            $(rate "$t_cerca_text")   cerca / grep $(ratio "$t_cerca_text" "$t_grep_text" 1.5)"
awk -v a="$t_cerca_hex" -v b="$t_cat" 'BEGIN { printf "  cerca --hex / cat:      %.2fx (start-up and table included)\n", a / b }'
