#!/usr/bin/env python3
"""Writes the demo ROM: a 32 KiB Game Boy-style image with a valid header
(title, sizes, header checksum and global checksum) whose text is stored in
the encoding of demo.tbl beside this script.

Text markup: {Name} is a two-byte entry, [F5 10] raw bytes (control codes
and their arguments), a newline the line-break code; every string ends with
the end code.

With --puntatori the image also holds, as a game keeps them, two tables of
Game Boy pointers (gb16): at 3F00h the five dialogue strings (bank 1), at
3F80h the four menu items (bank 0); examples/rebuild_pointers.sh works
through them. Without it the image is the same as ever.

Usage: make_demo_rom.py [--puntatori] OUTPUT.gb
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 32 * 1024


def read_table(path):
    singles, pairs, line_break, end = {}, {}, None, None
    for raw in open(path, "rb").read().split(b"\r\n"):
        line = raw.decode("latin-1")
        if line.startswith("*"):
            line_break = int(line[1:3], 16)
        elif line.startswith("/"):
            end = int(line[1:3], 16)
        elif len(line) >= 3 and line[2] == "=" and line[0] not in "$([{":
            singles.setdefault(line[3:], int(line[:2], 16))
        elif len(line) >= 5 and line[4] == "=" and line[0] not in "$([{":
            pairs[line[5:]] = int(line[:4], 16)
    return singles, pairs, line_break, end


def encode(text, singles, pairs, line_break, end):
    out = bytearray()
    i = 0
    longest = max(len(t) for t in singles)
    while i < len(text):
        ch = text[i]
        if ch == "\n":
            out.append(line_break)
            i += 1
        elif ch == "{":
            close = text.index("}", i)
            code = pairs[text[i + 1:close]]
            out += bytes([code >> 8, code & 0xFF])
            i = close + 1
        elif ch == "[":
            close = text.index("]", i)
            out += bytes(int(h, 16) for h in text[i + 1:close].split())
            i = close + 1
        else:
            for n in range(longest, 0, -1):
                piece = text[i:i + n]
                if piece in singles and len(piece) == n:
                    out.append(singles[piece])
                    i += n
                    break
            else:
                raise SystemExit("no encoding for %r" % ch)
    out.append(end)
    return bytes(out)


GREETING = ("Demo di QuibexR: premi J per i segnalibri, D per estrarre i dialoghi, "
            "S per cercare, Spazio due volte per scrivere sopra il testo.")
MENU = ["Nuova partita", "Continua", "Opzioni", "Esci"]
DIALOGUE = [
    "Welcome to the {Castle}, {Hero}!\nThe {Princess} is waiting.",
    "[F7]Have you seen the {Dragon}?\nIt lives in the north.",
    "[F5 20]Take this {Potion}.\nYou will need it.",
    "[F6 01 02]Thank you, {Hero}!\nThe kingdom is saved!",
    "Shopkeeper: Buying or selling?",
]


DIALOGUE_POINTERS = 0x3F00
MENU_POINTERS = 0x3F80


def gb16(offset):
    """The gb16 value of an offset in bank 0 or in the bank-1 window."""
    value = offset if offset < 0x4000 else 0x4000 + (offset - 0x4000) % 0x4000
    return bytes([value & 0xFF, value >> 8])


def build(with_pointers=False):
    singles, pairs, line_break, end = read_table(os.path.join(HERE, "demo.tbl"))
    rom = bytearray(SIZE)
    # Program area: a deterministic pattern, so the page shows unmapped bytes too.
    seed = 0x1234
    for i in range(0x150, 0x1000):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        rom[i] = (seed >> 16) & 0xFF
    # A greeting on the first page, so the demo opens on decoded text.
    data = encode(GREETING, singles, pairs, line_break, end)
    rom[0x10:0x10 + len(data)] = data
    pos = 0x1000
    for i, item in enumerate(MENU):
        data = encode(item, singles, pairs, line_break, end)
        rom[pos:pos + len(data)] = data
        if with_pointers:
            rom[MENU_POINTERS + 2 * i:MENU_POINTERS + 2 * i + 2] = gb16(pos)
        pos += len(data)
    pos = 0x4000
    for i, text in enumerate(DIALOGUE):
        data = encode(text, singles, pairs, line_break, end)
        rom[pos:pos + len(data)] = data
        if with_pointers:
            rom[DIALOGUE_POINTERS + 2 * i:DIALOGUE_POINTERS + 2 * i + 2] = gb16(pos)
        pos += len(data)
    # Cartridge header.
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])
    title = b"QUIBEX DEMO"
    rom[0x134:0x134 + len(title)] = title
    rom[0x147] = 0x00  # no mapper
    rom[0x148] = 0x00  # 32 KiB
    rom[0x149] = 0x00  # no RAM
    rom[0x14A] = 0x01
    rom[0x14B] = 0x33
    check = 0
    for b in rom[0x134:0x14D]:
        check = (check - b - 1) & 0xFF
    rom[0x14D] = check
    total = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
    rom[0x14E] = total >> 8
    rom[0x14F] = total & 0xFF
    return bytes(rom)


if __name__ == "__main__":
    args = sys.argv[1:]
    pointers = "--puntatori" in args
    args = [a for a in args if a != "--puntatori"]
    if len(args) != 1:
        raise SystemExit(__doc__)
    with open(args[0], "wb") as f:
        f.write(build(pointers))
