#!/usr/bin/env bash
# compact_speed.sh: insertion with the fewest bytes as a user runs it, on the
# fixtures of bench/compact_fixture.py (an 8 MiB image of game text, in the
# page cache): `quibexr inserisci ... --compatto` through the classic table,
# and `quibexr inserisci` through the modern one (always fewest bytes),
# whose three-byte keys begin with the byte of a one-byte key. The script
# is the one `quibexr estrai` writes of the whole image; the new image goes
# to a RAM-backed folder. In turns, every round: `cat` of the script, the
# command, and the same command of an earlier build when one is given.
# Median and spread of the rounds (bench/turns.sh), as MB/s of script. The
# new image must extract to the same script, and the CRC32 of the image
# written is printed, so that a faster encoder shows the same bytes.
# Usage: bench/compact_speed.sh [path/to/quibexr] [path/to/earlier/quibexr] [rounds]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "${1:-build/quibexr}")"
earlier="${2:-}"
[ -z "$earlier" ] || earlier="$(realpath "$earlier")"
rounds="${3:-9}"
source "$here/turns.sh"
work="$(mktemp -d)"
out="$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/compact-speed.XXXXXX")"
trap 'rm -rf "$work" "$out"' EXIT
cd "$work"
export LC_ALL=C

python3 "$here/compact_fixture.py" 8
length="$(stat -c %s rom.bin)"
last="$(printf '%Xh' $((length - 1)))"
crc() { python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }

for kind in classic moderna; do
    table="$kind.tbl"
    options=()
    [ "$kind" = moderna ] || options=(--compatto)
    "$binary" estrai rom.bin "$table" --da 0 --a "$last" -o "$kind.txt"
    size="$(stat -c %s "$kind.txt")"
    cat rom.bin "$kind.txt" > /dev/null # in the page cache

    cat_script() { cat "$kind.txt"; }
    insert() { "$binary" inserisci rom.bin "$table" "$kind.txt" --a 0 -o "$out/new.bin" "${options[@]}" 2> /dev/null; }
    insert_setup() { rm -f "$out/new.bin"; }
    earlier_insert() { "$earlier" inserisci rom.bin "$table" "$kind.txt" --a 0 -o "$out/old.bin" "${options[@]}" 2> /dev/null; }
    earlier_insert_setup() { rm -f "$out/old.bin"; }
    names=(cat_script insert)
    [ -z "$earlier" ] || names+=(earlier_insert)
    in_turns "$rounds" "${names[@]}"

    "$binary" estrai "$out/new.bin" "$table" --da 0 --a "$last" -o "$out/again.txt"
    if ! cmp -s "$kind.txt" "$out/again.txt"; then
        echo "$kind: the new image does not extract to the script: no figures" >&2
        exit 1
    fi
    echo "$kind table${options[*]:+ ${options[*]}}: a script of $((size >> 20)) MiB into an image" \
        "of $((length >> 20)) MiB, $rounds rounds in turns (a machine shared with other work):"
    echo "  cat of the script:        $(shown cat_script "$size")"
    echo "  quibexr inserisci:        $(shown insert "$size")  $(ratio insert cat_script)x cat;" \
        "image CRC32 $(crc "$out/new.bin")"
    if [ -n "$earlier" ]; then
        echo "  earlier quibexr:          $(shown earlier_insert "$size")  $(ratio earlier_insert cat_script)x cat;" \
            "image CRC32 $(crc "$out/old.bin")"
    fi
done
