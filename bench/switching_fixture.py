#!/usr/bin/env python3
"""switching_fixture.py: the fixtures of switching_speed.sh, written into
the current folder: three linked tables (kana, katakana and a kanji table
of 4,096 pairs, each with switches to the others: 0, a count of 4, -1) and
a 64 MiB image whose strings switch table every 20 bytes.

Usage: bench/switching_fixture.py [MiB]
"""
import os
import random
import sys

MIB = 1 << 20
SIZE = 64 * MIB


def kana(base, count):
    return [chr(base + i).encode() for i in range(count)]


def tables(folder):
    hira = ["@HIRA"] + [f"{b:02X}={chr(0x3042 + b)}" for b in range(0x50)]
    hira += ["!F8=[KATA],0", "!F9=[KANJI],4", "/FF=[END]\\n", "*FE=[nl]", "$F0=[Nome],n=%D"]
    kata = ["@KATA"] + [f"{b:02X}={chr(0x30A2 + b)}" for b in range(0x50)]
    kata += ["!F8=[HIRA],0", "!F9=[KANJI],4"]
    kanji = ["@KANJI"] + [f"{0x80 + b // 256:02X}{b % 256:02X}={chr(0x4E00 + b)}"
                          for b in range(4096)]
    kanji += ["!F7=[HIRA],-1"]
    for name, lines in (("hira.tbl", hira), ("kata.tbl", kata), ("kanji.tbl", kanji)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


def image(folder):
    """Strings of about 200 bytes; a switch every 20 bytes."""
    rng = random.Random(8)
    out = bytearray()
    block = bytearray()
    # One 1 MiB block of strings, repeated: the decoder's work is the same.
    while len(block) < MIB:
        for _ in range(10):
            kind = rng.randrange(3)
            if kind == 0:  # kana
                block += bytes(rng.randrange(0x50) for _ in range(19))
            elif kind == 1:  # katakana, then back
                block.append(0xF8)
                block += bytes(rng.randrange(0x50) for _ in range(18))
                block.append(0xF8)
            else:  # four kanji, leaving by count
                block.append(0xF9)
                for _ in range(4):
                    k = rng.randrange(4096)
                    block += bytes((0x80 + k // 256, k % 256))
                block += bytes(rng.randrange(0x50) for _ in range(11))
        block += bytes((0xF0, rng.randrange(256), 0xFF))
    while len(out) < SIZE:
        out += block
    del out[SIZE:]
    # The last string ends where the image ends.
    out[-1] = 0xFF
    path = os.path.join(folder, "rom.bin")
    with open(path, "wb") as f:
        f.write(out)
    return path



if __name__ == "__main__":
    if len(sys.argv) > 1:
        SIZE = int(sys.argv[1]) * MIB
    tables(os.getcwd())
    image(os.getcwd())
