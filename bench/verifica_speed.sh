#!/usr/bin/env bash
# verifica_speed.sh: `quibexr verifica` as a user runs it, on the demo's
# first list entry and on a range of 16 MiB whose strings are the demo's
# dialogue strings over and over (487,710 of them), through the demo table,
# with the compact encoding and with the classic one (where every string
# comes back "equivalente" and gets a line), and on the first MiB of it
# through the demo table written as a modern one with labels in brackets
# (which the linked tables' decoder and encoder take). In turns every
# round, beside `cat` of the 16 MiB image, of its first MiB and of the demo
# ROM (the plain read of the same bytes); earlier builds given after the first binary are timed in the same
# turns, so before and after come from one run. Median and spread of the
# rounds (bench/turns.sh). Each build must print the same last line.
# Usage: bench/verifica_speed.sh [path/to/quibexr] [rounds] [earlier quibexr...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/turns.sh"
binaries=("$(realpath "${1:-build/quibexr}")")
rounds="${2:-7}"
for earlier in "${@:3}"; do binaries+=("$(realpath "$earlier")"); done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/../examples/make_demo_rom.py" demo.gb > /dev/null
cp "$here/../examples/demo.tbl" demo.tbl
python3 - <<'PY'
rom = open("demo.gb", "rb").read()
strings = rom[0x4000:0x40AC]  # the dialogue strings, each up to its end code
size = 16 << 20
open("big.bin", "wb").write((strings * (size // len(strings) + 1))[:size])
open("mib.bin", "wb").write((strings * ((1 << 20) // len(strings) + 1))[: 1 << 20])
# The same table in the modern form, its codes labelled in brackets.
labels = {"*FE": "*FE=[nl]", "/FF": "/FF=[end]\\n", "$F5=1": "$F5=[a],x",
          "$F6=2": "$F6=[b],x,y", "$F7=0": "$F7=[c]"}
out = []
for line in open("demo.tbl", encoding="latin-1").read().splitlines():
    if line[:1] in "([{":
        continue
    out.append(labels.get(line, line))
open("modern.tbl", "w", encoding="latin-1").write("\n".join(out) + "\n")
PY
big_length="$(stat -c %s big.bin)"
mib_length="$(stat -c %s mib.bin)"
mib_last="$(printf '%Xh' $((mib_length - 1)))"
demo_length="$(stat -c %s demo.gb)"
last="$(printf '%Xh' $((big_length - 1)))"
cat big.bin mib.bin demo.gb > /dev/null

cat_big() { cat big.bin; }
cat_mib() { cat mib.bin; }
cat_demo() { cat demo.gb; }
names=(cat_big cat_mib cat_demo)
for i in "${!binaries[@]}"; do
    b="${binaries[$i]}"
    eval "big_compact_$i() { '$b' verifica big.bin demo.tbl --da 0 --a $last --compatto; }"
    eval "big_classic_$i() { '$b' verifica big.bin demo.tbl --da 0 --a $last; }"
    eval "mib_brackets_$i() { '$b' verifica mib.bin modern.tbl --da 0 --a $mib_last; }"
    eval "demo_$i() { '$b' verifica demo.gb demo.tbl --voce 1 --compatto; }"
    names+=("big_compact_$i" "big_classic_$i" "mib_brackets_$i" "demo_$i")
    for kind in big_compact big_classic mib_brackets demo; do
        "${kind}_$i" | tail -n 1 > "$kind.$i.last"
        if [ "$i" -gt 0 ] && ! cmp -s "$kind.0.last" "$kind.$i.last"; then
            echo "$b gives another last line for $kind: no figures" >&2
            exit 1
        fi
    done
done
in_turns "$rounds" "${names[@]}"

echo "quibexr verifica through the demo table, $rounds rounds in turns (a machine shared with other work):"
echo "  $(cat big_compact.0.last) (16 MiB, --compatto)"
echo "  $(cat big_classic.0.last) (16 MiB, classic)"
echo "  $(cat mib_brackets.0.last) (1 MiB, labels in brackets)"
echo "  $(cat demo.0.last) (demo --voce 1 --compatto)"
echo "  cat of the 16 MiB image:     $(shown cat_big "$big_length")"
echo "  cat of the first MiB:        $(shown cat_mib "$mib_length")"
echo "  cat of the demo ROM:         $(shown cat_demo)"
for i in "${!binaries[@]}"; do
    echo "${binaries[$i]}:"
    echo "  16 MiB, --compatto:          $(shown "big_compact_$i" "$big_length")  / cat $(ratio "big_compact_$i" cat_big)x"
    echo "  16 MiB, classic:             $(shown "big_classic_$i" "$big_length")  / cat $(ratio "big_classic_$i" cat_big)x"
    echo "  1 MiB, labels in brackets:   $(shown "mib_brackets_$i" "$mib_length")  / cat $(ratio "mib_brackets_$i" cat_mib)x"
    echo "  demo --voce 1 --compatto:    $(shown "demo_$i")  / cat $(ratio "demo_$i" cat_demo)x"
done
