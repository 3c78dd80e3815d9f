#!/usr/bin/env bash
# switching_speed.sh: `quibexr estrai` and `quibexr inserisci` through a set
# of three linked tables (bench/switching_fixture.py: kana, katakana and a
# kanji table of pairs, with switches of each kind), as a user runs them,
# on a 64 MiB image whose strings switch table every 20 bytes, in the page
# cache. In turns, every round: `cat` of the image (the plain read of the
# same bytes), `estrai` of the whole image, `cat` of the script, and
# `inserisci` of that script into a copy of zeros. Median and spread of the
# rounds (bench/turns.sh); extraction over the image's bytes, insertion
# over the script's bytes. The copy must extract to the same script (its
# block is never longer than the image), or no figures.
# Insertion runs on the script of the image's first MiBs (4th argument, 8
# by default), as it is slower than extraction. An earlier build given
# fifth is timed in the same turns (the same commands, its own copy), and
# must write the same script and the same bytes.
# Usage: bench/switching_speed.sh [path/to/quibexr] [work folder] [rounds] [MiB] [earlier quibexr]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
rounds="${3:-7}"
source "$here/turns.sh"
work="$(mktemp -d "$parent/switching-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Insertion is measured on the script of the image's first MiBs (8 by default).
insert_mib="${4:-8}"
earlier="${5:+$(realpath "$5")}"
python3 "$here/switching_fixture.py"
length="$(stat -c %s rom.bin)"
last="$(printf '%Xh' $((length - 1)))"
head -c $((insert_mib << 20)) rom.bin > part.bin
part_length="$(stat -c %s part.bin)"
part_last="$(printf '%Xh' $((part_length - 1)))"
linked=(--collegata=kata.tbl --collegata=kanji.tbl)

cat_image() { cat rom.bin; }
extract() { "$binary" estrai rom.bin hira.tbl "${linked[@]}" --da 0 --a "$last" -o s.txt; }
cat_script() { cat s.txt; }
cat_part_script() { cat p.txt; }
insert_setup() { head -c "$part_length" /dev/zero > copy.bin; }
insert() { "$binary" inserisci copy.bin hira.tbl "${linked[@]}" p.txt --a 0 2> /dev/null; }
extract_earlier() { "$earlier" estrai rom.bin hira.tbl "${linked[@]}" --da 0 --a "$last" -o e.txt; }
insert_earlier_setup() { head -c "$part_length" /dev/zero > earlier.bin; }
insert_earlier() { "$earlier" inserisci earlier.bin hira.tbl "${linked[@]}" p.txt --a 0 2> /dev/null; }

extract
"$binary" estrai part.bin hira.tbl "${linked[@]}" --da 0 --a "$part_last" -o p.txt
script_length="$(stat -c %s s.txt)"
part_script="$(stat -c %s p.txt)"
cat rom.bin s.txt p.txt > /dev/null # in the page cache
if [ -n "$earlier" ]; then
    in_turns "$rounds" cat_image extract extract_earlier cat_script
    in_turns "$rounds" cat_part_script insert insert_earlier
    if ! cmp -s s.txt e.txt || ! cmp -s copy.bin earlier.bin; then
        echo "the earlier build writes another script or other bytes: no figures" >&2
        exit 1
    fi
else
    in_turns "$rounds" cat_image extract cat_script
    in_turns "$rounds" cat_part_script insert
fi
"$binary" estrai copy.bin hira.tbl "${linked[@]}" --da 0 --a "$part_last" -o again.txt
if ! cmp -s -n "$part_script" p.txt again.txt; then
    echo "the inserted copy does not extract to the script: no figures" >&2
    exit 1
fi

echo "three linked tables, a switch every 20 bytes: $((length >> 20)) MiB image," \
    "$((script_length >> 20)) MiB script, $rounds rounds in turns (a machine shared with other work):"
echo "  cat of the image:            $(shown cat_image "$length")"
echo "  quibexr estrai:              $(shown extract "$length")  (image bytes)"
[ -z "$earlier" ] || echo "  earlier quibexr estrai:      $(shown extract_earlier "$length")"
echo "  cat of the script:           $(shown cat_script "$script_length")"
echo "insertion of the script of the first $insert_mib MiB ($((part_script >> 20)) MiB), in turns:"
echo "  cat of the script:           $(shown cat_part_script "$part_script")"
echo "  quibexr inserisci:           $(shown insert "$part_script")  (script bytes)"
[ -z "$earlier" ] || echo "  earlier quibexr inserisci:   $(shown insert_earlier "$part_script")"
awk -v e="$(median extract)" -v i="$(median insert)" -v n="$length" -v s="$part_script" 'BEGIN {
    re = n / (e / 1e9) / 1e6; ri = s / (i / 1e9) / 1e6
    printf "  targets: estrai >= 300 MB/s: %s; inserisci >= 50 MB/s: %s\n",
        (re >= 300 ? "ok" : "MISSED"), (ri >= 50 ? "ok" : "MISSED") }'
