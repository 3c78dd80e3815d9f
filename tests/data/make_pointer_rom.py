#!/usr/bin/env python3
"""Writes p.gb and p.gb.toml for the pointer-table tests: a 64 KiB Game
Boy-style image in the letters of examples/demo.tbl (end code FF) with four
gb16 pointers (bank 1) at 4000h to "Ciao", "Addio", the offset of #0 again,
and "Fine"; the project file declares them and 5000h-50FFh as free space.
Every other byte is a fixed pseudo-random pattern, so that a test can tell
a changed byte from an unchanged one.

Usage: make_pointer_rom.py FOLDER
"""
import os
import sys

SIZE = 64 * 1024
END = 0xFF


def letters(text):
    out = bytearray()
    for ch in text:
        if "A" <= ch <= "Z":
            out.append(0x80 + ord(ch) - ord("A"))
        elif "a" <= ch <= "z":
            out.append(0x9A + ord(ch) - ord("a"))
        elif ch == " ":
            out.append(0x50)
        else:
            raise ValueError(ch)
    return bytes(out) + bytes([END])


def main():
    folder = sys.argv[1]
    rom = bytearray(SIZE)
    seed = 12345
    for i in range(SIZE):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        rom[i] = (seed >> 16) & 0xFF
    strings = {0x6000: "Ciao", 0x6010: "Addio", 0x6020: "Fine"}
    for offset, text in strings.items():
        b = letters(text)
        rom[offset:offset + len(b)] = b
    for i, offset in enumerate([0x6000, 0x6010, 0x6000, 0x6020]):
        value = 0x4000 + (offset - 0x4000)  # bank 1 window
        rom[0x4000 + 2 * i] = value & 0xFF
        rom[0x4001 + 2 * i] = value >> 8
    with open(os.path.join(folder, "p.gb"), "wb") as f:
        f.write(rom)
    with open(os.path.join(folder, "p.gb.toml"), "w") as f:
        f.write("[puntatori.dialoghi]\n"
                "inizio = 0x4000\n"
                "voci = 4\n"
                "formato = \"gb16\"\n"
                "banco = 1\n"
                "spazio = [[0x5000, 0x50FF]]\n")


if __name__ == "__main__":
    main()
