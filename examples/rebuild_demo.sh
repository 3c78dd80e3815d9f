#!/usr/bin/env bash
# rebuild_demo.sh: the whole rebuild of a translated ROM with the batch
# commands, on the demo (examples/make_demo_rom.py and examples/demo.tbl):
#
#   1. dump the castle dialogue with estrai (the first extraction range of
#      demo.tbl) into dialoghi.txt;
#   2. translate it with sed;
#   3. insert it back with inserisci (the first insertion entry of demo.tbl:
#      dialoghi.txt at 4000h);
#   4. correct the checksums with gcs --correggi;
#   5. make the patches to publish, traduzione.ips, traduzione.ips32 (the
#      wide form, for images past 16 MiB) and traduzione.bps, with patch
#      crea;
#   6. apply each with patch applica to a freshly made demo ROM, checking
#      it against the length and CRC32 that patch crea printed for the
#      readme, and compare the result with the translated ROM.
#
# Usage: rebuild_demo.sh [QUIBEXR [FOLDER]]
#   QUIBEXR  the program (default: $QUIBEXR, else quibexr on the PATH)
#   FOLDER   the work folder, created if missing (default: $WORK, else a new
#            temporary folder); its files are replaced.
# Runs from any folder. Exits 0 when every step worked and the three patched
# copies equal the translated ROM byte for byte; non-zero otherwise.
set -euo pipefail

examples="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quibexr="${1:-${QUIBEXR:-quibexr}}"
work="${2:-${WORK:-}}"
if [ $# -gt 2 ]; then
    echo "Uso: rebuild_demo.sh [QUIBEXR [CARTELLA]]" >&2
    exit 2
fi
# The program by an absolute path when it is given as one relative to here.
case "$quibexr" in
*/*) quibexr="$(cd "$(dirname "$quibexr")" && pwd)/$(basename "$quibexr")" ;;
esac
command -v "$quibexr" > /dev/null || { echo "rebuild_demo.sh: programma non trovato: $quibexr" >&2; exit 1; }
if [ -z "$work" ]; then
    work="$(mktemp -d)"
else
    mkdir -p "$work"
fi
cd "$work"
step() { echo "== $*"; }

step "ROM originale e tabella"
python3 "$examples/make_demo_rom.py" originale.gb
cp "$examples/demo.tbl" demo.tbl
cp originale.gb tradotta.gb

step "estrai: i dialoghi del castello"
"$quibexr" estrai tradotta.gb demo.tbl --voce 1 -o dialoghi.txt

step "traduzione con sed"
# The translated text is no longer than the original one, so that the
# block fits the space of the five strings. Names (Hero, Princess...) are
# kept: the game draws them.
sed -i \
    -e 's/Welcome to the Castle, Hero!/Benvenuto, Hero!/' \
    -e 's/The Princess is waiting\./La Princess ti aspetta./' \
    -e 's/Have you seen the Dragon?/Hai visto il Dragon?/' \
    -e 's/It lives in the north\./Vive a nord./' \
    -e 's/Take this Potion\./Prendi la Potion./' \
    -e 's/You will need it\./Ti servira'"'"'./' \
    -e 's/Thank you, Hero!/Grazie, Hero!/' \
    -e 's/The kingdom is saved!/Il regno e'"'"' salvo!/' \
    -e 's/Shopkeeper: Buying or selling?/Mercante: compri o vendi?/' \
    dialoghi.txt
# Every line of the dump was translated: none of the English words is left.
if grep -q -E 'Welcome|waiting|north|need|kingdom|Shopkeeper' dialoghi.txt; then
    echo "rebuild_demo.sh: sed non ha tradotto ogni riga di dialoghi.txt" >&2
    exit 1
fi

step "inserisci: il testo tradotto a 4000h"
"$quibexr" inserisci tradotta.gb demo.tbl --voce 1
found="$("$quibexr" cerca tradotta.gb demo.tbl "Benvenuto, Hero!")"
if [ "$found" != "0x4000" ]; then
    echo "rebuild_demo.sh: il testo tradotto non e' a 0x4000 (trovato: ${found:-niente})" >&2
    exit 1
fi

step "gcs: checksum corretti"
"$quibexr" gcs tradotta.gb --correggi
"$quibexr" gcs tradotta.gb > /dev/null

step "patch crea: traduzione.ips, traduzione.ips32 e traduzione.bps"
"$quibexr" patch crea originale.gb tradotta.gb traduzione.ips | tee leggimi.txt
"$quibexr" patch crea --ips32 originale.gb tradotta.gb traduzione.ips32
"$quibexr" patch crea originale.gb tradotta.gb traduzione.bps
# "Originale: N byte, CRC32 HHHHHHHH." goes in the readme of the patch.
read -r length crc < <(sed -n 's/^Originale: \([0-9]*\) byte, CRC32 \([0-9A-F]*\)\.$/\1 \2/p' leggimi.txt)
if [ -z "${crc:-}" ]; then
    echo "rebuild_demo.sh: patch crea non ha scritto lunghezza e CRC32 dell'originale" >&2
    exit 1
fi

step "patch applica su una ROM originale nuova"
python3 "$examples/make_demo_rom.py" nuova.gb
cmp nuova.gb originale.gb
for format in ips ips32 bps; do
    "$quibexr" patch applica "traduzione.$format" nuova.gb "patchata-$format.gb" \
        --lunghezza="$length" --crc32="$crc"
    cmp "patchata-$format.gb" tradotta.gb
    echo "patchata-$format.gb e tradotta.gb sono uguali."
done
echo "Fatto: i file sono in $work"
