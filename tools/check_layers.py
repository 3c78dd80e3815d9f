#!/usr/bin/env python3
"""check_layers.py: includes in src/ run one way, from the top layer down.

A file may include headers of its own folder and of any folder in a lower
layer. Folders of one layer do not include each other. Prints every include
against the order as FILE:LINE and exits 1 when there is one.
Usage: check_layers.py [SRC_DIR]
"""
import pathlib
import re
import sys

# Top to bottom. This list is the one place where the order is written.
LAYERS = [
    ["shell"],  # program, command line, main loop, line-mode programs
    ["working_copy", "editing", "search", "scripts", "gameboy", "patches"],  # commands
    ["typing"],  # the typed-entry engine the dialogues share, the tile step
    ["navigation"],  # cursor moves, paging, go-to-position, clicks
    ["view"],  # page rows, the page drawn from the state, what commands return
    ["editor"],  # the Editor context, its state record, the change journal
    ["tables", "pointers"],  # tables: model, lookups, loaders, encodings, reports;
    # pointers: the project file, the pointer formats, the free space
    ["base"],  # errors, file positions, file descriptors, the ROM file
    ["terminal"],  # the real terminal behind the console's backend seam
    ["console"],  # screen model, keys, input events, line input
    ["text"],  # code page 437, UTF-8, Shift-JIS, UTF-16, hex and decimal numbers
]

# Rooms that never speak to the screen, whatever their layer allows: tables
# and pointer formats are data, and the batch commands run in line mode
# without a console. (file glob under src/, folder it must not include)
NO_CONSOLE = [
    ("tables/*", "console"),
    ("pointers/*", "console"),
    ("shell/batch_*", "console"),
    ("shell/batch_*", "terminal"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    level = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in level:
            problems.append(f"{path}:1: folder '{folder}' has no layer in tools/check_layers.py")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target == folder:
                continue
            if target not in level:
                problems.append(f"{path}:{number}: includes unknown folder '{target}': {line.strip()}")
            elif any(path.relative_to(src).match(glob) and target == banned
                     for glob, banned in NO_CONSOLE):
                problems.append(f"{path}:{number}: '{folder}' must not include '{target}': {line.strip()}")
            elif level[target] <= level[folder]:
                how = "a folder of the same layer" if level[target] == level[folder] else "a higher layer"
                problems.append(f"{path}:{number}: '{folder}' includes {how} '{target}': {line.strip()}")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layer order (top to bottom: "
              + " > ".join("/".join(layer) for layer in LAYERS) + ")")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
