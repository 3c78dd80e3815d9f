#!/usr/bin/env bash
# cerca_speed.sh: `quibexr cerca` end to end on a 256 MiB image in the page
# cache, beside `grep -c -F -a` on the same file and the same bytes, and
# `cat` of the file to /dev/null, all run in turns (bench/turns.sh). Two
# images, random bytes written a page at a time and the same bytes written
# in 1 MiB blocks (which the kernel caches in large folios, so its copy out
# of them is faster). The searches find nothing, so all read the whole file:
#   - 8 bytes given in hex (`--hex`), to grep as a pattern file;
#   - a text through the table ("Cercando"), to grep as it is.
# Figures are the median (fastest-slowest) of 11 runs, in ms and MB/s
# (10^6 bytes a second).
# Usage: bench/cerca_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/turns.sh"
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
work="$(mktemp -d "$parent/cerca-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# rom.bin written 4 KiB at a time, folios.bin the same bytes in 1 MiB blocks.
head -c $((256 << 20)) /dev/urandom | dd of=rom.bin bs=4096 iflag=fullblock status=none
dd if=rom.bin of=folios.bin bs=1M status=none
printf '\x41\x93\x27\xc4\x5e\xb1\x38\x6d' > pattern.bin
for b in $(seq 32 126); do printf '%02X=\x'"$(printf %02x "$b")"'\r\n' "$b"; done > ascii.tbl
length="$(stat -c %s rom.bin)"
export LC_ALL=C

cat rom.bin folios.bin > /dev/null # in the page cache
worst=0
for image in rom.bin folios.bin; do
    cerca_hex() { "$binary" cerca "$image" ascii.tbl --hex "41 93 27 C4 5E B1 38 6D" || true; }
    grep_hex() { grep -c -F -a -f pattern.bin "$image" || true; }
    cerca_text() { "$binary" cerca "$image" ascii.tbl Cercando || true; }
    grep_text() { grep -c -F -a Cercando "$image" || true; }
    read_all() { cat "$image" > /dev/null; }
    # Both must find nothing, or the figures compare different work.
    if "$binary" cerca "$image" ascii.tbl --hex "41 93 27 C4 5E B1 38 6D" > /dev/null ||
        "$binary" cerca "$image" ascii.tbl Cercando > /dev/null; then
        echo "cerca found the pattern: no figures" >&2
        exit 1
    fi
    [ "$(grep_hex)" = 0 ] && [ "$(grep_text)" = 0 ] ||
        { echo "grep found the pattern: no figures" >&2; exit 1; }
    in_turns 11 read_all cerca_hex grep_hex cerca_text grep_text
    echo "cerca on $image, $((length >> 20)) MiB of random bytes, nothing found (a shared machine):"
    echo "  reference cat:          $(shown read_all "$length")"
    echo "  grep -c -F -a, 8 bytes: $(shown grep_hex "$length")"
    echo "  cerca --hex, 8 bytes:   $(shown cerca_hex "$length")   / grep $(verdict cerca_hex grep_hex 1.5)"
    echo "  grep -c -F -a, text:    $(shown grep_text "$length")"
    echo "  cerca, text:            $(shown cerca_text "$length")   / grep $(verdict cerca_text grep_text 1.5)"
    echo "  cerca --hex / cat:      $(verdict cerca_hex read_all 1.1) (start-up and table included)"
    echo "  cerca, text / cat:      $(verdict cerca_text read_all 1.1)"
    worst="$(awk -v w="$worst" -v a="$(ratio cerca_hex read_all)" -v b="$(ratio cerca_text read_all)" \
        'BEGIN { m = w; if (a > m) m = a; if (b > m) m = b; print m }')"
done
awk -v w="$worst" 'BEGIN { printf "slowest median cerca / median cat: %.2fx (target <= 1.1x)  %s\n", w, (w <= 1.1 ? "ok" : "MISSED") }'
