#!/usr/bin/env bash
# rebuild_pointers.sh: the whole rebuild of a translated ROM through its
# pointer tables, on the demo made with pointers
# (examples/make_demo_rom.py --puntatori and examples/demo.tbl):
#
#   1. declare the two tables (dialogues and menu) and the free space in
#      the project file tradotta.gb.toml, and list them with puntatori;
#   2. dump each table's strings with estrai --puntatori;
#   3. translate them with sed into texts longer than the originals;
#   4. insert them with inserisci --puntatori: the strings go into the
#      declared free space and every pointer is rewritten;
#   5. dump again and compare with the translation; correct the checksums
#      with gcs --correggi;
#   6. make traduzione.ips and traduzione.bps with patch crea, apply each to
#      a freshly made original and compare the result with the translated
#      ROM.
#
# Usage: rebuild_pointers.sh [QUIBEXR [FOLDER]]
#   QUIBEXR  the program (default: $QUIBEXR, else quibexr on the PATH)
#   FOLDER   the work folder, created if missing (default: $WORK, else a new
#            temporary folder); its files are replaced.
# Runs from any folder. Exits 0 when every step worked and both patched
# copies equal the translated ROM byte for byte; non-zero otherwise.
set -euo pipefail

examples="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quibexr="${1:-${QUIBEXR:-quibexr}}"
work="${2:-${WORK:-}}"
if [ $# -gt 2 ]; then
    echo "Uso: rebuild_pointers.sh [QUIBEXR [CARTELLA]]" >&2
    exit 2
fi
case "$quibexr" in
*/*) quibexr="$(cd "$(dirname "$quibexr")" && pwd)/$(basename "$quibexr")" ;;
esac
command -v "$quibexr" > /dev/null || { echo "rebuild_pointers.sh: programma non trovato: $quibexr" >&2; exit 1; }
if [ -z "$work" ]; then
    work="$(mktemp -d)"
else
    mkdir -p "$work"
fi
cd "$work"
step() { echo "== $*"; }
fail() { echo "rebuild_pointers.sh: $*" >&2; exit 1; }

step "ROM originale con i puntatori, tabella e progetto"
python3 "$examples/make_demo_rom.py" --puntatori originale.gb
cp "$examples/demo.tbl" demo.tbl
cp originale.gb tradotta.gb
# The dialogue strings lie in bank 1 from 4000h, the menu items in bank 0
# from 1000h; 7000h-7FFFh is free, shared by both tables (the menu's gb16
# pointers reach it through the bank-1 window).
cat > tradotta.gb.toml <<'TOML'
spazio = [[0x7000, 0x7FFF]]

[puntatori.dialoghi]
inizio = 0x3F00
voci = 5
formato = "gb16"
banco = 1
spazio = [[0x4000, 0x40FF]]
script = "dialoghi.txt"

[puntatori.menu]
inizio = 0x3F80
voci = 4
formato = "gb16"
banco = 1
spazio = [[0x1000, 0x103F]]
script = "menu.txt"
TOML
"$quibexr" puntatori tradotta.gb --tutti

step "estrai --puntatori: i dialoghi e il menu"
"$quibexr" estrai tradotta.gb demo.tbl --puntatori dialoghi -o dialoghi.txt
"$quibexr" estrai tradotta.gb demo.tbl --puntatori menu -o menu.txt
before="$(wc -c < dialoghi.txt) $(wc -c < menu.txt)"

step "traduzione con sed: testi piu' lunghi degli originali"
sed -i \
    -e 's/Welcome to the Castle, Hero!/Benvenuto nel grande Castello, valoroso Hero!/' \
    -e 's/The Princess is waiting\./La Princess ti aspetta da molto tempo nella torre./' \
    -e 's/Have you seen the Dragon?/Hai mai visto il terribile Dragon delle montagne?/' \
    -e 's/It lives in the north\./Vive lontano, molto a nord, oltre il fiume./' \
    -e 's/Take this Potion\./Prendi questa Potion, ti prego./' \
    -e 's/You will need it\./Ti servira'"'"' prima di quanto pensi./' \
    -e 's/Thank you, Hero!/Grazie di cuore, Hero!/' \
    -e 's/The kingdom is saved!/Il regno intero e'"'"' salvo, per sempre!/' \
    -e 's/Shopkeeper: Buying or selling?/Mercante: vuoi comprare qualcosa o vendere?/' \
    dialoghi.txt
sed -i \
    -e 's/Nuova partita/Comincia una nuova partita/' \
    -e 's/Continua/Continua la partita salvata/' \
    -e 's/Opzioni/Opzioni del gioco/' \
    -e 's/Esci/Esci dal gioco/' \
    menu.txt
if grep -q -E 'Welcome|waiting|north|need|kingdom|Shopkeeper' dialoghi.txt; then
    fail "sed non ha tradotto ogni riga di dialoghi.txt"
fi
after="$(wc -c < dialoghi.txt) $(wc -c < menu.txt)"
echo "Script prima: $before byte; dopo: $after byte."
cp dialoghi.txt dialoghi-tradotti.txt
cp menu.txt menu-tradotto.txt

step "inserisci --puntatori: i testi nello spazio libero, i puntatori riscritti"
"$quibexr" inserisci tradotta.gb demo.tbl --puntatori dialoghi
"$quibexr" inserisci tradotta.gb demo.tbl --puntatori menu
"$quibexr" puntatori tradotta.gb --tutti

step "estrai di nuovo: gli script tradotti"
"$quibexr" estrai tradotta.gb demo.tbl --puntatori dialoghi -o dialoghi-riletti.txt
"$quibexr" estrai tradotta.gb demo.tbl --puntatori menu -o menu-riletto.txt
cmp dialoghi-riletti.txt dialoghi-tradotti.txt || fail "i dialoghi riletti non sono quelli tradotti"
cmp menu-riletto.txt menu-tradotto.txt || fail "il menu riletto non e' quello tradotto"
found="$("$quibexr" cerca tradotta.gb demo.tbl "Benvenuto nel grande")"
[ -n "$found" ] || fail "il testo tradotto non si trova"
echo "Benvenuto nel grande... e' a $found."

step "gcs: checksum corretti"
"$quibexr" gcs tradotta.gb --correggi
"$quibexr" gcs tradotta.gb > /dev/null

step "patch crea: traduzione.ips e traduzione.bps"
"$quibexr" patch crea originale.gb tradotta.gb traduzione.ips
"$quibexr" patch crea originale.gb tradotta.gb traduzione.bps

step "patch applica su una ROM originale nuova"
python3 "$examples/make_demo_rom.py" --puntatori nuova.gb
cmp nuova.gb originale.gb
for format in ips bps; do
    "$quibexr" patch applica "traduzione.$format" nuova.gb "patchata-$format.gb"
    cmp "patchata-$format.gb" tradotta.gb
    echo "patchata-$format.gb e tradotta.gb sono uguali."
done
echo "Fatto: i file sono in $work"
