#!/usr/bin/env python3
"""switching_speed.py: `quibexr estrai` and `quibexr inserisci` through a set
of three linked tables (kana, katakana and a kanji table of pairs, each
with switches to the others), as a user runs them, on a 64 MiB image whose
strings switch table every 20 bytes.

Each round runs, in turns: `cat` of the image to /dev/null (the plain read
of the same bytes), `estrai` of the whole image, `cat` of the script, and
`inserisci` of that script into a copy of the image. Prints the median and
the spread (lowest-highest) of the rounds in milliseconds and MB/s (10^6
bytes a second): extraction over the image's bytes, insertion over the
script's bytes. The copy must extract to the same script (its block is
never longer than the image), or no figures.

Usage: bench/switching_speed.py [path/to/quibexr] [work folder] [rounds]
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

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


def timed(args, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=stdout, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def summary(label, times, size):
    ms = [t * 1000 for t in times]
    med = statistics.median(times)
    print(f"  {label:34s} median {statistics.median(ms):8.1f} ms "
          f"(spread {min(ms):.1f}-{max(ms):.1f})  {size / med / 1e6:7.1f} MB/s")
    return med


def main():
    binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/quibexr")
    parent = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(binary)
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    with tempfile.TemporaryDirectory(dir=parent, prefix="switching-speed.") as folder:
        os.chdir(folder)
        tables(folder)
        rom = image(folder)
        linked = ["--collegata=kata.tbl", "--collegata=kanji.tbl"]
        extract = [binary, "estrai", rom, "hira.tbl", *linked, "--da", "0",
                   "--a", f"{SIZE - 1:X}h", "-o", "s.txt"]
        insert = [binary, "inserisci", "copy.bin", "hira.tbl", *linked, "s.txt", "--a", "0"]
        subprocess.run(extract, check=True)
        with open(rom, "rb") as f:
            zeros = bytes(SIZE)
        script_size = os.path.getsize("s.txt")
        cat_rom, cat_script, ex, ins = [], [], [], []
        for _ in range(rounds):
            with open("copy.bin", "wb") as f:
                f.write(zeros)
            cat_rom.append(timed(["cat", rom]))
            ex.append(timed(extract))
            cat_script.append(timed(["cat", "s.txt"]))
            ins.append(timed(insert))
        # The copy holds the fewest bytes that spell the script: it must
        # extract to the same script, from no more bytes than the image.
        again = [binary, "estrai", "copy.bin", "hira.tbl", *linked, "--da", "0",
                 "--a", f"{SIZE - 1:X}h", "-o", "again.txt"]
        subprocess.run(again, check=True)
        with open("s.txt", "rb") as a, open("again.txt", "rb") as b:
            if not b.read().startswith(a.read()):
                print("the inserted copy does not extract to the script: no figures",
                      file=sys.stderr)
                sys.exit(1)
        print(f"three linked tables, a switch every 20 bytes, {SIZE >> 20} MiB image, "
              f"{script_size / MIB:.1f} MiB script, {rounds} rounds in turns "
              f"(a machine shared with other work):")
        summary("cat of the image", cat_rom, SIZE)
        t_ex = summary("quibexr estrai (image bytes)", ex, SIZE)
        summary("cat of the script", cat_script, script_size)
        t_in = summary("quibexr inserisci (script bytes)", ins, script_size)
        print(f"  inserisci over the image's bytes: {SIZE / t_in / 1e6:.1f} MB/s")
        print(f"  targets: estrai >= 300 MB/s: {'ok' if SIZE / t_ex / 1e6 >= 300 else 'MISSED'}; "
              f"inserisci >= 50 MB/s: {'ok' if script_size / t_in / 1e6 >= 50 else 'MISSED'}")


if __name__ == "__main__":
    main()
