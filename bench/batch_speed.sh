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
# Figures are the best of five runs, in MB/s (10^6 bytes a second) of the
# image's length. The work folder is on the disk the tests use (the
# build folder, or the second argument). Where /dev/shm is a memory file
# system, patch applica and cp are also timed writing there: a flush costs
# nothing there, so those figures are the program's own work without the
# disk's.
# Usage: bench/batch_speed.sh [path/to/quibexr] [work folder]
set -euo pipefail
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

# Prints the best of five runs of the command, in nanoseconds. Before each
# run, untimed, the function named by SETUP (if any) prepares the files.
SETUP=""
best() {
    local best_ns="" start end ns
    for _ in 1 2 3 4 5; do
        if [ -n "$SETUP" ]; then "$SETUP"; fi
        start="$(date +%s%N)"
        "$@" > /dev/null
        end="$(date +%s%N)"
        ns=$((end - start))
        if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns="$ns"; fi
    done
    echo "$best_ns"
}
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
apply_ips() { "$binary" patch applica near.ips rom.gb out.gb; }
apply_bps() { "$binary" patch applica far.bps rom.gb out.gb; }
read_all() { cat rom.gb > /dev/null; }
checksum() { "$binary" gcs rom.gb || true; }

cat rom.gb near.gb far.gb > /dev/null # all in the page cache
echo "patch applica on a $((length >> 20)) MiB image (target >= 500 MB/s), best of five:"
echo " a new output file:"
SETUP=fresh
echo "  reference cp, no flush:    $(rate "$(best copy)")"
echo "  reference cp and flush:    $(rate "$(best copy_flushed)")"
echo "  patch applica IPS:         $(rate "$(best apply_ips)")"
cmp -s out.gb near.gb || { echo "  the IPS result differs from the modified image" >&2; exit 1; }
echo "  patch applica BPS:         $(rate "$(best apply_bps)")"
cmp -s out.gb far.gb || { echo "  the BPS result differs from the modified image" >&2; exit 1; }
echo " replacing an output file of the same length:"
SETUP=existing
echo "  reference rm, cp and flush: $(rate "$(best replace_flushed)")"
echo "  patch applica IPS:         $(rate "$(best apply_ips)")"
echo "  patch applica BPS:         $(rate "$(best apply_bps)")"
SETUP=victim
echo "  of which the file system freeing the old file (rm): $(ms "$(best remove)")"
SETUP=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
    shm="$(mktemp -d /dev/shm/batch-speed.XXXXXX)"
    trap 'rm -rf "$work" "$shm"' EXIT
    copy_shm() { rm -f "$shm/copy.gb" && cp rom.gb "$shm/copy.gb"; }
    apply_ips_shm() { "$binary" patch applica near.ips rom.gb "$shm/out.gb"; }
    apply_bps_shm() { "$binary" patch applica far.bps rom.gb "$shm/out.gb"; }
    echo " the result in memory (/dev/shm), no disk under the flush:"
    echo "  reference cp:              $(rate "$(best copy_shm)")"
    echo "  patch applica IPS:         $(rate "$(best apply_ips_shm)")"
    echo "  patch applica BPS:         $(rate "$(best apply_bps_shm)")"
    rm -rf "$shm"
fi
echo "gcs on a $((length >> 20)) MiB image (target >= 5000 MB/s):"
echo "  reference cat > /dev/null: $(rate "$(best read_all)")"
echo "  gcs:                       $(rate "$(best checksum)")"
