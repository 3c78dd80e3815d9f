#!/usr/bin/env bash
# tabella_speed.sh: `quibexr tabella` on a classic table of 200,000 pair
# lines (kanji and kana in UTF-8, Latin words; 2.3 MB), as a user runs it,
# beside `cp` of the file to a folder in memory (/dev/shm: cp reads the file
# and fills as much fresh memory as it holds) and `quibexr --version` (the
# program's start and end alone), all in turns (bench/turns.sh): median
# (fastest-slowest) of 21 runs. Then the peak memory of each, from
# /usr/bin/time, and what the table adds over the bare start per byte of
# the file.
# Usage: bench/tabella_speed.sh [path/to/quibexr]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/turns.sh"
binary="$(realpath "${1:-build/quibexr}")"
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
PY
length="$(stat -c %s big.tbl)"
cat big.tbl > /dev/null
"$binary" tabella big.tbl > /dev/null || { echo "quibexr tabella failed" >&2; exit 1; }

load() { "$binary" tabella big.tbl; }
copy() { cp big.tbl "$shm/big.tbl"; }
copy_setup() { rm -f "$shm/big.tbl"; }
bare() { "$binary" --version; }
in_turns 21 load copy bare
echo "quibexr tabella, 200,000 pair lines ($length bytes), a shared machine:"
echo "  reference cp to /dev/shm: $(shown copy)"
echo "  quibexr --version:        $(shown bare)"
echo "  quibexr tabella:          $(shown load)   / cp $(verdict load copy 2)"
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }
rm -f "$shm/big.tbl"
p_load="$(peak "$binary" tabella big.tbl)"
p_bare="$(peak "$binary" --version)"
p_copy="$(peak cp big.tbl "$shm/big.tbl")"
awk -v l="$p_load" -v b="$p_bare" -v c="$p_copy" -v n="$length" 'BEGIN {
    printf "  peak memory: tabella %d KiB, --version %d KiB, cp %d KiB; the table: %.2f bytes a byte of the file (target <= 2)  %s\n",
        l, b, c, (l - b) * 1024 / n, ((l - b) * 1024 / n <= 2 ? "ok" : "MISSED") }'
