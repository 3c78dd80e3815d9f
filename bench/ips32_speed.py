#!/usr/bin/env python3
"""ips32_speed.py: `quibexr patch crea` and `patch applica` of IPS32 against
IPS, as a user runs them, on two 64 MiB images with 1,000 changes.

The changes lie in the first 16 MiB, so that IPS can write them too; a
second pair, changed all over the 64 MiB, shows IPS32 where IPS cannot go.
Each round runs every command once, in turns, beside `cp` of the image
(and `cp` followed by a flush of the copy, as `patch applica` flushes its
result before it renames it): the outputs are removed and the file system
flushed before each run, untimed. Prints the median and the spread
(lowest-highest) of the rounds, in milliseconds, and the median of the
ratio IPS32 / IPS of each round.

Usage: bench/ips32_speed.py [path/to/quibexr] [work folder] [rounds]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
SIZE = 64 * MIB


def images(folder):
    rom = os.path.join(folder, "rom.bin")
    with open(rom, "wb") as f:
        for _ in range(SIZE // (16 * MIB)):
            f.write(os.urandom(16 * MIB))
    data = open(rom, "rb").read()
    rng = random.Random(1)
    for name, reach in (("near.bin", 16 * MIB), ("far.bin", SIZE)):
        changed = bytearray(data)
        for _ in range(1000):
            at = rng.randrange(0, reach - 8)
            length = rng.randrange(1, 9)
            changed[at:at + length] = os.urandom(length)
        open(os.path.join(folder, name), "wb").write(changed)


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def main():
    binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/quibexr")
    parent = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(binary)
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    work = tempfile.mkdtemp(prefix="ips32-speed.", dir=parent)
    try:
        os.chdir(work)
        images(".")
        q = binary
        run([q, "patch", "crea", "rom.bin", "near.bin", "ref.ips"])
        run([q, "patch", "crea", "--ips32", "rom.bin", "near.bin", "ref32.ips"])
        run([q, "patch", "crea", "--ips32", "rom.bin", "far.bin", "far32.ips"])
        sizes = {name: os.path.getsize(name) for name in ("ref.ips", "ref32.ips", "far32.ips")}

        def flushed_copy():
            run(["cp", "rom.bin", "copy.bin"])
            run(["sync", "copy.bin"])

        commands = [
            ("cp of the image", lambda: run(["cp", "rom.bin", "copy.bin"])),
            ("cp and flush", flushed_copy),
            ("crea IPS", lambda: run([q, "patch", "crea", "rom.bin", "near.bin", "p.ips"])),
            ("crea IPS32", lambda: run([q, "patch", "crea", "--ips32", "rom.bin", "near.bin",
                                        "p32.ips"])),
            ("applica IPS", lambda: run([q, "patch", "applica", "ref.ips", "rom.bin",
                                         "out.bin"])),
            ("applica IPS32", lambda: run([q, "patch", "applica", "ref32.ips", "rom.bin",
                                           "out.bin"])),
            ("crea IPS32, changes over 64 MiB",
             lambda: run([q, "patch", "crea", "--ips32", "rom.bin", "far.bin", "f32.ips"])),
            ("applica IPS32, changes over 64 MiB",
             lambda: run([q, "patch", "applica", "far32.ips", "rom.bin", "out.bin"])),
        ]
        for name in ("rom.bin", "near.bin", "far.bin"):
            open(name, "rb").read()  # in the page cache
        times = {name: [] for name, _ in commands}
        for _ in range(rounds):
            for name, command in commands:
                for left in ("copy.bin", "out.bin", "p.ips", "p32.ips", "f32.ips"):
                    if os.path.exists(left):
                        os.unlink(left)
                os.sync()
                start = time.perf_counter()
                command()
                times[name].append((time.perf_counter() - start) * 1e3)
        # The results are right.
        run([q, "patch", "applica", "ref32.ips", "rom.bin", "out.bin"])
        subprocess.run(["cmp", "out.bin", "near.bin"], check=True)
        run([q, "patch", "applica", "far32.ips", "rom.bin", "out.bin"])
        subprocess.run(["cmp", "out.bin", "far.bin"], check=True)

        print(f"patch crea / applica on two {SIZE // MIB} MiB images, 1,000 changes, "
              f"{rounds} rounds in turns (median, lowest-highest, ms)")
        print(f"patches: IPS {sizes['ref.ips']} bytes, IPS32 {sizes['ref32.ips']} bytes; "
              f"IPS32 over 64 MiB {sizes['far32.ips']} bytes")
        for name, _ in commands:
            t = times[name]
            print(f"  {name:36s} {statistics.median(t):8.1f}   {min(t):8.1f} - {max(t):8.1f}")
        # Each round ran both one after the other: the ratio of the pair in
        # each round leaves out most of what the shared machine does to both.
        for step in ("crea", "applica"):
            ratios = [w / i for w, i in zip(times[f"{step} IPS32"], times[f"{step} IPS"])]
            ratio = statistics.median(ratios)
            verdict = "ok" if ratio <= 1.05 else "SLOWER"
            print(f"  {step}: IPS32 / IPS in the same round, median {ratio:.2f} "
                  f"({min(ratios):.2f} - {max(ratios):.2f}); no slower than IPS (<= 1.05): "
                  f"{verdict}")
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
