#!/usr/bin/env python3
"""search_escape.py: how soon Esc stops a search in the real editor.

The editor runs in a pseudo-terminal of 80 x 25 and searches, with the
file in the page cache:
  - 2 GiB of zeros for "Z", which it lacks (a fast scan, no candidate);
  - 256 MiB of "AABB" over and over for "ABABABABABABAA" in 16-bit mode
    (a slow scan: every second position is a candidate that fails late).
While the scan runs, one Esc byte is written to the terminal; the figure is
the time from that write to the first byte of the page drawn after the
scan, and to the moment the page has come out of the terminal whole. That holds the stop and the page
draw and its output, so it is more than the stop alone; beside it,
measured the same way in the same run, the time from "?" to the whole
help screen while the editor is idle (a full screen drawn for a key).

A last round sends Esc and "?" in one write and checks that the "?" reached
the editor after the stop (the help comes up).

Usage: bench/search_escape.py [path/to/quibexr] [runs]
"""
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import fcntl
import time

binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/quibexr")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
work = tempfile.mkdtemp(dir=os.path.dirname(binary), prefix="search-escape.")
zeros = os.path.join(work, "zeros.bin")
pairs = os.path.join(work, "pairs.bin")
table = os.path.join(work, "t.tbl")
with open(zeros, "wb") as f:
    block = bytes(16 << 20)
    for _ in range(128):
        f.write(block)
with open(pairs, "wb") as f:
    block = b"AABB" * (4 << 20)
    for _ in range(16):
        f.write(block)
with open(table, "wb") as f:
    f.write(b"".join(b"%02X=%c\r\n" % (b, b) for b in range(0x20, 0x7F)))

seen = bytearray()
fd = -1
sixteen_on = False


def read_until(marker, timeout=20.0):
    """Reads the terminal output until `marker` is in what came since the
    call; returns the moments the first output and the marker came."""
    deadline = time.monotonic() + timeout
    start = len(seen)
    first = None
    while True:
        if first is None and len(seen) > start:
            first = time.monotonic()
        if marker in seen[start:]:
            return first, time.monotonic()
        left = deadline - time.monotonic()
        if left <= 0:
            sys.exit("no %r on the screen; the last output: %r" % (marker, bytes(seen[-400:])))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            seen.extend(os.read(fd, 65536))


def drain(quiet=0.05):
    """Reads until the terminal has been quiet for `quiet` seconds."""
    while True:
        ready, _, _ = select.select([fd], [], [], quiet)
        if not ready:
            return
        seen.extend(os.read(fd, 65536))


def start_search(text, sixteen):
    """Types a search; the 16-bit mode, once switched on, stays on."""
    global sixteen_on
    os.write(fd, b"S")
    read_until(b"Premere ESC per iniziare")
    if sixteen and not sixteen_on:
        os.write(fd, b"{")
        read_until(b"16Bit")
        sixteen_on = True
    os.write(fd, text)
    read_until(b"%02X" % text[-1])
    drain()
    sent = time.monotonic()
    os.write(fd, b"\x1b")
    started = read_until(b"Cercando...")[1]
    # Let the scan get going.
    time.sleep(0.01)
    return started - sent


page_end = b"]-Esci"
help_text = b"= torna all'editor"


def measure(name, text, sixteen):
    """Runs the editor on `name`; the times from Esc to the page (first
    byte, whole) and from ? to the help, in seconds."""
    global fd, sixteen_on
    sixteen_on = False
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        env = dict(os.environ, TERM="xterm-256color")
        os.execve(binary, [binary, name, "t.tbl"], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    read_until(page_end)
    drain()
    firsts, stops, idle, starts = [], [], [], []
    late = 0
    while len(stops) < runs:
        starts.append(start_search(text, sixteen))
        since = len(seen)
        sent = time.monotonic()
        os.write(fd, b"\x1b")
        # The page's last row, which the scan's screen lacks.
        first, whole = read_until(page_end)
        drain()
        if b"Testo non trovato" in seen[since:]:
            late += 1  # the scan was over before the Esc came
            if late > 5:
                sys.exit("the scans end before the Esc comes: no figures")
            continue
        firsts.append(first - sent)
        stops.append(whole - sent)
        sent = time.monotonic()
        os.write(fd, b"?")
        idle.append(read_until(help_text)[1] - sent)
        drain()
        os.write(fd, b"\x1b")
        read_until(page_end)
        drain()
    # Esc and "?" in one burst: the "?" must count after the stop.
    start_search(text, sixteen)
    os.write(fd, b"\x1b?")
    read_until(help_text)
    drain()
    os.write(fd, b"\x1b")
    read_until(page_end)
    drain()
    os.write(fd, b"q")
    try:
        drain(0.2)
    except OSError:
        pass  # the editor ended and its terminal with it
    os.waitpid(pid, 0)
    os.close(fd)
    return firsts, stops, idle, starts


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def figures(values):
    values = sorted(v * 1e3 for v in values)
    return "median %5.2f ms (%5.2f-%5.2f)" % (median(values), values[0], values[-1])


try:
    results = [("2 GiB of zeros, 8-bit, no candidate", measure("zeros.bin", b"Z", False)),
               ("256 MiB AABB, 16-bit, candidates", measure("pairs.bin", b"ABABABABABABAA", True))]
finally:
    for name in (zeros, pairs, table):
        os.remove(name)
    os.rmdir(work)

worst = 0
slowest_start = 0
for title, (firsts, stops, idle, starts) in results:
    print("Esc during a search, %s, %d runs (a machine shared with other work):" % (title, runs))
    print("  Esc ending the dialogue -> \"Cercando...\":  %s" % figures(starts))
    print("  Esc written -> first byte of the page:      %s" % figures(firsts))
    print("  Esc written -> the page drawn whole:        %s" % figures(stops))
    print("  reference, idle: ? -> the help drawn whole: %s" % figures(idle))
    print("  ratio page after Esc / help after ?:        %.2f" % (median(stops) / median(idle)))
    print("  Esc and ? in one write: the ? reached the editor after the stop")
    worst = max(worst, median(stops))
    slowest_start = max(slowest_start, median(starts))
print("slowest median, Esc -> search started: %.2f ms (target <= 2 ms)  %s" % (
    slowest_start * 1e3, "ok" if slowest_start <= 0.002 else "MISSED"))
print("slowest median, Esc -> page drawn whole: %.2f ms (target: stopped <= 5 ms)  %s" % (
    worst * 1e3, "ok" if worst <= 0.005 else "MISSED"))
