#!/usr/bin/env bash
# user_figures.sh: the speed figures a user meets, in one run, one
# benchmark after the other, each with its anchor timed in turns beside it
# (see each benchmark's own head for what it times):
#   - S and R in the editor on 512 MiB beside `cat` (search_bench), and
#     Esc in a real terminal (search_escape.py);
#   - `cerca` on both kinds of cached file (cerca_speed.sh);
#   - `estrai` of 64 MiB and `inserisci` of a 16 MiB script as commands
#     (script_commands_bench; an earlier build's binary, given second, is
#     timed in the same turns);
#   - fewest-bytes insertion in process (formats_bench), as the command
#     (compact_speed.sh) and through three linked tables
#     (switching_speed.sh, its files and script on /dev/shm);
#   - BPS creation at 64 and 256 MiB with its memory (batch_speed.sh);
#   - table load in process and as `quibexr tabella` (tables_bench,
#     tabella_speed.sh; the earlier build timed in the same turns);
#   - `verifica` of the demo and of 16 MiB of its strings (verifica_speed.sh).
# Run from the top of the tree after a Release build with the benchmarks.
# Usage: bench/user_figures.sh [build folder] [earlier quibexr]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "${1:-build}")"
earlier="${2:-}"
binary="$build/quibexr"
for needed in quibexr search_bench script_commands_bench formats_bench tables_bench; do
    [ -x "$build/$needed" ] || { echo "missing $build/$needed: build with -DQUIBEX_BENCH=ON" >&2; exit 2; }
done
failed=0
step() {
    echo
    echo "=== $1"
    shift
    "$@" || { echo "(exit status $?)"; failed=1; }
}
echo "quibexr: $binary ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?'))"
echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
step "S and R in the editor, 512 MiB" "$build/search_bench"
step "Esc in a terminal" python3 "$here/search_escape.py" "$binary"
step "cerca, 256 MiB" "$here/cerca_speed.sh" "$binary"
if [ -n "$earlier" ]; then
    step "estrai and inserisci as commands (and the earlier build)" "$build/script_commands_bench" "$binary" 9 "$(realpath "$earlier")"
else
    step "estrai and inserisci as commands" "$build/script_commands_bench" "$binary" 9
fi
step "fewest-bytes insertion, in process" "$build/formats_bench"
if [ -n "$earlier" ]; then
    step "fewest-bytes insertion as a command (and the earlier build)" "$here/compact_speed.sh" "$binary" "$(realpath "$earlier")"
    step "linked tables (and the earlier build)" "$here/switching_speed.sh" "$binary" /dev/shm 7 "" "$(realpath "$earlier")"
else
    step "fewest-bytes insertion as a command" "$here/compact_speed.sh" "$binary"
    step "linked tables" "$here/switching_speed.sh" "$binary" /dev/shm
fi
step "patch crea, BPS" "$here/batch_speed.sh" "$binary"
step "table load" "$build/tables_bench"
if [ -n "$earlier" ]; then
    step "quibexr tabella (and the earlier build)" "$here/tabella_speed.sh" "$binary" "$(realpath "$earlier")"
    step "quibexr verifica (and the earlier build)" "$here/verifica_speed.sh" "$binary" 7 "$(realpath "$earlier")"
else
    step "quibexr tabella" "$here/tabella_speed.sh" "$binary"
    step "quibexr verifica" "$here/verifica_speed.sh" "$binary"
fi
exit "$failed"
