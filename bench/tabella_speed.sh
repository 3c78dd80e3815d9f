#!/usr/bin/env bash
# tabella_speed.sh: `quibexr tabella` on a classic table of 200,000 pair
# lines (kanji and kana in UTF-8, Latin words; 2.3 MB), as a user runs it,
# beside `cp` of the file to a folder in memory (/dev/shm: cp reads the file
# and fills as much fresh memory as it holds) and `quibexr --version` (the
# program's start and end alone), all in turns (bench/turns.sh): median
# (fastest-slowest) of 21 runs; an earlier build, given second, is timed
# in the same turns. Then the peak memory of each (the median of 7 runs,
# from /usr/bin/time), and what the table adds per byte of the file: over
# the bare start, and over `quibexr tabella` of a table of one line (the
# same command, whose code and buffers weigh the same whatever the table).
# Usage: bench/tabella_speed.sh [path/to/quibexr] [path/to/earlier/quibexr]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/turns.sh"
binary="$(realpath "${1:-build/quibexr}")"
earlier="${2:+$(realpath "$2")}"
work="$(mktemp -d)"
shm="$(mktemp -d /dev/shm/tabella-speed.XXXXXX)"
trap 'rm -rf "$work" "$shm"' EXIT
cd "$work"
python3 - <<'PY'
parts = ["*FE\r\n/FF\r\n"]
parts += ["%02X=%s\r\n" % (c, chr(c)) for c in range(ord("A"), ord("Z") + 1)]
for i in range(200000):
    m = i % 4
    if m == 0:
        text = chr(0x4E00 + i % 20000)
    elif m == 1:
        text = chr(0x3041 + i % 86) + chr(0x4E00 + i % 7000)
    elif m == 2:
        text = "della"
    else:
        text = "ex%d" % (i % 1000)
    parts.append("%04X=%s\r\n" % ((0x8000 + i) & 0xFFFF, text))
open("big.tbl", "wb").write("".join(parts).encode("utf-8"))
open("small.tbl", "wb").write(b"8000=A\r\n")
PY
length="$(stat -c %s big.tbl)"
cat big.tbl > /dev/null
# Keys past FFFF come round again, so the table has warnings: exit status 1.
status=0; "$binary" tabella big.tbl > /dev/null || status=$?
[ "$status" -le 1 ] || { echo "quibexr tabella failed ($status)" >&2; exit 1; }

load() { "$binary" tabella big.tbl || [ $? -eq 1 ]; }
copy() { cp big.tbl "$shm/big.tbl"; }
copy_setup() { rm -f "$shm/big.tbl"; }
bare() { "$binary" --version; }
before() { "$earlier" tabella big.tbl || [ $? -eq 1 ]; }
if [ -n "$earlier" ]; then in_turns 21 load copy bare before; else in_turns 21 load copy bare; fi
echo "quibexr tabella, 200,000 pair lines ($length bytes), a shared machine:"
echo "  reference cp to /dev/shm: $(shown copy)"
echo "  quibexr --version:        $(shown bare)"
echo "  quibexr tabella:          $(shown load)   / cp $(verdict load copy 2)"
[ -z "$earlier" ] || echo "  the earlier build:        $(shown before)   / cp $(ratio before copy)x"
# The median peak of 7 runs, in KiB.
peak() {
    for _ in 1 2 3 4 5 6 7; do
        { /usr/bin/time -f %M "$@" 2>&1 > /dev/null || true; } | tail -n 1
    done | sort -n | sed -n 4p
}
rm -f "$shm/big.tbl"
p_load="$(peak "$binary" tabella big.tbl)"
p_bare="$(peak "$binary" --version)"
p_copy="$(peak cp big.tbl "$shm/big.tbl")"
p_small="$(peak "$binary" tabella small.tbl)"
awk -v l="$p_load" -v b="$p_bare" -v c="$p_copy" -v s="$p_small" -v n="$length" 'BEGIN {
    printf "  peak memory: tabella %d KiB, --version %d KiB, cp %d KiB; the table: %.2f bytes a byte of the file (target <= 2)  %s\n",
        l, b, c, (l - b) * 1024 / n, ((l - b) * 1024 / n <= 2 ? "ok" : "MISSED")
    printf "  over tabella of a table of one line (%d KiB): %.2f bytes a byte of the file (target <= 2)  %s\n",
        s, (l - s) * 1024 / n, ((l - s) * 1024 / n <= 2 ? "ok" : "MISSED") }'
if [ -n "$earlier" ]; then
    p_before="$(peak "$earlier" tabella big.tbl)"
    p_before_small="$(peak "$earlier" tabella small.tbl)"
    awk -v l="$p_before" -v b="$p_bare" -v s="$p_before_small" -v n="$length" 'BEGIN {
        printf "  the earlier build: tabella %d KiB: %.2f bytes a byte over --version, %.2f over its tabella of one line\n",
            l, (l - b) * 1024 / n, (l - s) * 1024 / n }'
fi
