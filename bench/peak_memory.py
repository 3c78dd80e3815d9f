#!/usr/bin/env python3
"""peak_memory.py: runs a command (its output thrown away) and prints two
figures in KiB: the peak resident memory as the kernel counts it (from
wait4: pages of files mapped from the page cache count too), and the peak
of the process's own memory (RssAnon, sampled every half millisecond: the
anonymous pages, those a copy of a file fills; a short peak may be missed
by a sample)."""
import os
import subprocess
import sys
import time

proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
anon = 0
status = "/proc/%d/status" % proc.pid
while True:
    try:
        with open(status) as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    anon = max(anon, int(line.split()[1]))
                    break
    except OSError:
        pass
    pid, _, usage = os.wait4(proc.pid, os.WNOHANG)
    if pid != 0:
        break
    time.sleep(0.0005)
print(usage.ru_maxrss, anon)
