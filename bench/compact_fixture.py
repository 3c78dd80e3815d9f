#!/usr/bin/env python3
"""compact_fixture.py: the fixtures of compact_speed.sh, written into the
current folder.

- classic.tbl: a classic table of letters, accented letters (C0-CF) and
  7,000 pairs whose lead bytes have no one-byte entry, a line-break code,
  an end code and a control code with one argument;
- moderna.tbl: the same letters and pairs in the modern format, 500
  three-byte words (E0 xx xx), and 512 three-byte keys that begin with the
  byte of an accented letter and go on with letters (C0 40 41, C1 40 41,
  ...), so that an accented letter before "@A" must not be spelt with its
  own byte;
- rom.bin: game text through both (8 MiB): letters, accented letters
  followed by capitals, pairs, words, those three-byte keys, line breaks,
  end codes, control codes with their argument.

Usage: bench/compact_fixture.py [MiB]
"""
import random
import sys

MIB = 1 << 20
ACCENTS = "àèéìòùÀÈÉÌÒÙçÇñÑ"


def letters():
    lines = [f"{b:02X}={chr(b)}" for b in range(0x20, 0x7F) if chr(b) not in "<["]
    lines += [f"{0xC0 + i:02X}={ACCENTS[i]}" for i in range(16)]
    lines += [f"{0x81 + i // 188:02X}{0x40 + i % 188:02X}={chr(0x4E00 + i)}"
              for i in range(7000)]
    return lines


def tables():
    classic = ["*0A", "/00", "$F5=1"] + letters()
    modern = ["*0a", "/00", "$f5=<attesa>,n"] + letters()
    modern += [f"E0{i:04X}=parola{i}" for i in range(500)]
    modern += [f"{0xC0 + i % 16:02X}{0x40 + i // 16:02X}41=frase{i}" for i in range(512)]
    for name, lines in (("classic.tbl", classic), ("moderna.tbl", modern)):
        with open(name, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


def rom(size):
    rng = random.Random(28)
    block = bytearray()
    # One 1 MiB block of strings, repeated: the encoder's work is the same.
    while len(block) < MIB:
        kind = rng.randrange(32)
        if kind < 16:
            block.append(rng.choice(b"abcdefghijklmnopqrstuvwxyz ,.!?"))
        elif kind < 18:
            block.append(0x41 + rng.randrange(26))
        elif kind < 21:
            # An accented letter, often before capitals that a key could
            # take in with it.
            block.append(0xC0 + rng.randrange(16))
            for _ in range(rng.randrange(3)):
                block.append(0x40 + rng.randrange(32))
        elif kind < 25:
            i = rng.randrange(7000)
            block += bytes((0x81 + i // 188, 0x40 + i % 188))
        elif kind < 27:
            i = rng.randrange(500)
            block += bytes((0xE0, i >> 8, i & 0xFF))
        elif kind < 28:
            i = rng.randrange(512)
            block += bytes((0xC0 + i % 16, 0x40 + i // 16, 0x41))
        elif kind < 29:
            block += bytes((0xF5, rng.randrange(256)))
        elif kind < 31:
            block.append(0x0A)
        else:
            block.append(0x00)
    block = block[:MIB]
    block[-1] = 0x00
    with open("rom.bin", "wb") as f:
        for _ in range(size):
            f.write(block)


if __name__ == "__main__":
    tables()
    rom(int(sys.argv[1]) if len(sys.argv) > 1 else 8)
