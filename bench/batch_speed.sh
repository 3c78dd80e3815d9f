#!/usr/bin/env bash
# batch_speed.sh: end-to-end speed of `patch applica` and `gcs` on a 256 MiB
# image, each beside a reference measured in the same run on the same file:
#   patch applica (IPS and BPS), reading the patch and the original and
#     writing the result (flushed to the disk before it is renamed into
#     place), beside `cp` of the image followed by a flush of the copy
#     (`sync FILE`);
#   gcs, reading and summing the whole image, beside `cat IMAGE > /dev/null`.
# patch applica is timed writing a new output and replacing one of the
# same length, each beside its reference; `cp` without the flush shows
# what the flush to the disk costs, and `rm` of a cached 256 MiB file what
# the file system takes to free a replaced one: limits no program that
# replaces files safely on this disk passes.
# Figures are the median (fastest-slowest) of seven runs taken in turns with
# their references (bench/turns.sh), in ms and MB/s (10^6 bytes a second)
# of the image's length. patch crea is timed on 64 MiB and 256 MiB beside
# cp of the original, with its peak memory (the images are read whole). The work folder is on the disk the tests use (the
# build folder, or the second argument). Where /dev/shm is a memory file
# system, patch applica and cp are also timed writing there: a flush costs
# nothing there, so those figures are the program's own work without the
# disk's.
# Usage: bench/batch_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/turns.sh"
binary="$(realpath "${1:-build/quibexr}")"
parent="${2:-$(dirname "$binary")}"
work="$(mktemp -d "$parent/batch-speed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The image: random bytes written in large blocks (as a tool writes a ROM),
# then a copy with 1,000 scattered changes (in the first 16 MiB for the
# IPS patch, which cannot address further) and a moved 1 MiB block.
python3 - <<'PY'
import os, random
size = 256 << 20
random.seed(1)
with open("rom.gb", "wb") as f:
    for _ in range(size // (16 << 20)):
        f.write(os.urandom(16 << 20))
data = bytearray(open("rom.gb", "rb").read())
near = bytearray(data)
for _ in range(1000):
    at = random.randrange(0, (16 << 20) - 8)
    near[at:at + 4] = os.urandom(4)
open("near.gb", "wb").write(near)
far = bytearray(data)
block = far[100 << 20:(101 << 20)]
del far[100 << 20:(101 << 20)]
far[200 << 20:200 << 20] = block
for _ in range(1000):
    at = random.randrange(0, size - 8)
    far[at:at + 4] = os.urandom(4)
open("far.gb", "wb").write(far)
PY
"$binary" patch crea rom.gb near.gb near.ips > /dev/null
"$binary" patch crea rom.gb far.gb far.bps > /dev/null
length="$(stat -c %s rom.gb)"

rate() { awk -v n="$length" -v ns="$1" 'BEGIN { printf "%7.1f ms %6.0f MB/s", ns / 1e6, n / (ns / 1e9) / 1e6 }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%7.1f ms", ns / 1e6 }'; }

# The outputs do not exist: removed, and the file system flushed, before
# each run, so that freeing the old blocks falls outside the time.
fresh() { rm -f out.gb copy.gb; sync -f .; }
# The outputs exist, written and flushed, as after an earlier run.
existing() {
    [ -e out.gb ] || cp rom.gb out.gb
    [ -e copy.gb ] || cp rom.gb copy.gb
    sync -f .
}
# A cached 256 MiB file to remove.
victim() { cp rom.gb victim.gb && sync -f .; }

copy() { cp rom.gb copy.gb; }
copy_flushed() { cp rom.gb copy.gb && sync copy.gb; }
replace_flushed() { rm -f copy.gb && cp rom.gb copy.gb && sync copy.gb; }
remove() { rm victim.gb; }
apply_ips() { "$binary" patch applica near.ips rom.gb out.gb --forza; }
apply_bps() { "$binary" patch applica far.bps rom.gb out.gb --forza; }
read_all() { cat rom.gb > /dev/null; }
checksum() { "$binary" gcs rom.gb || true; }

cat rom.gb near.gb far.gb > /dev/null # all in the page cache
# The outputs as each figure needs them, before every run (see turns.sh).
copy_setup() { fresh; }
copy_flushed_setup() { fresh; }
apply_ips_setup() { fresh; }
apply_bps_setup() { fresh; }
echo "patch applica on a $((length >> 20)) MiB image (target >= 500 MB/s), a shared machine:"
echo " a new output file:"
in_turns 7 copy copy_flushed apply_ips apply_bps
echo "  reference cp, no flush:    $(shown copy "$length")"
echo "  reference cp and flush:    $(shown copy_flushed "$length")"
echo "  patch applica IPS:         $(shown apply_ips "$length")"
"$binary" patch applica near.ips rom.gb out.gb --forza > /dev/null
cmp -s out.gb near.gb || { echo "  the IPS result differs from the modified image" >&2; exit 1; }
echo "  patch applica BPS:         $(shown apply_bps "$length")"
"$binary" patch applica far.bps rom.gb out.gb --forza > /dev/null
cmp -s out.gb far.gb || { echo "  the BPS result differs from the modified image" >&2; exit 1; }
echo " replacing an output file of the same length:"
replace_flushed_setup() { existing; }
apply_ips_setup() { existing; }
apply_bps_setup() { existing; }
remove_setup() { victim; }
in_turns 7 replace_flushed apply_ips apply_bps remove
echo "  reference rm, cp and flush: $(shown replace_flushed "$length")"
echo "  patch applica IPS:         $(shown apply_ips "$length")"
echo "  patch applica BPS:         $(shown apply_bps "$length")"
echo "  of which the file system freeing the old file (rm): $(shown remove)"
unset -f apply_ips_setup apply_bps_setup
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
    shm="$(mktemp -d /dev/shm/batch-speed.XXXXXX)"
    trap 'rm -rf "$work" "$shm"' EXIT
    copy_shm() { rm -f "$shm/copy.gb" && cp rom.gb "$shm/copy.gb"; }
    apply_ips_shm() { "$binary" patch applica near.ips rom.gb "$shm/out.gb" --forza; }
    apply_bps_shm() { "$binary" patch applica far.bps rom.gb "$shm/out.gb" --forza; }
    in_turns 7 copy_shm apply_ips_shm apply_bps_shm
    echo " the result in memory (/dev/shm), no disk under the flush:"
    echo "  reference cp:              $(shown copy_shm "$length")"
    echo "  patch applica IPS:         $(shown apply_ips_shm "$length")"
    echo "  patch applica BPS:         $(shown apply_bps_shm "$length")"
    rm -rf "$shm"
fi
echo "gcs on a $((length >> 20)) MiB image (target >= 5000 MB/s):"
in_turns 7 read_all checksum
echo "  reference cat > /dev/null: $(shown read_all "$length")"
echo "  gcs:                       $(shown checksum "$length")"

# patch crea as a user runs it: 64 MiB (the first 64 MiB of both images) and
# 256 MiB, beside cp of the original; the peak memory from /usr/bin/time.
head -c $((64 << 20)) rom.gb > rom64.gb
head -c $((64 << 20)) far.gb > far64.gb
cat rom64.gb far64.gb > /dev/null
create_64() { "$binary" patch crea rom64.gb far64.gb out64.bps; }
create_256() { "$binary" patch crea rom.gb far.gb out256.bps; }
cp_64() { cp rom64.gb copy.gb; }
cp_256() { cp rom.gb copy.gb; }
cp_64_setup() { rm -f copy.gb; }
cp_256_setup() { rm -f copy.gb; }
in_turns 7 create_64 cp_64 create_256 cp_256
echo "patch crea (BPS), 1,000 changes and a moved 1 MiB block:"
echo "  64 MiB:  $(shown create_64 $((64 << 20))); cp $(shown cp_64)"
echo "  256 MiB: $(shown create_256 "$length"); cp $(shown cp_256)"
echo "  256 MiB / 64 MiB: $(verdict create_256 create_64 5)"
for size in 64 256; do
    if [ "$size" = 64 ]; then files="rom64.gb far64.gb"; else files="rom.gb far.gb"; fi
    peak_kib="$(/usr/bin/time -f %M "$binary" patch crea $files out.bps 2>&1 > /dev/null | tail -n 1)"
    awk -v k="$peak_kib" -v s="$size" 'BEGIN { printf "  %d MiB: peak memory %.0f MiB, %.2f bytes a byte of one image (target <= 1.5)  %s\n", s, k / 1024, k / 1024 / s, (k / 1024 / s <= 1.5 ? "ok" : "MISSED") }'
done
"$binary" patch applica out256.bps rom.gb out.gb --forza > /dev/null
cmp -s out.gb far.gb || { echo "  the BPS made does not give the modified image back" >&2; exit 1; }
