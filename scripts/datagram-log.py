#!/usr/bin/env python3
"""datagram-log.py SOCKET LOG [TIMES]: a receiver on a Unix datagram socket.

Binds SOCKET (as a service manager binds its notification socket, or the
journal its native socket), creates LOG once it is bound, and appends each
datagram it receives to LOG as one line, its line breaks written as \\n.
With TIMES, it also appends to TIMES, before that line goes to LOG, the
wall-clock time (seconds since the epoch) at which the datagram was read,
one line each: line N of TIMES is when line N of LOG came. Runs until it is
stopped. The tests point NOTIFY_SOCKET at one to see a tool's readiness, and
when it came, and stand one in for the journal's socket where no journal
runs.
"""
import os
import socket
import sys
import time

if len(sys.argv) not in (3, 4):
    sys.exit("usage: datagram-log.py SOCKET LOG [TIMES]")
path, log = sys.argv[1], sys.argv[2]
times = sys.argv[3] if len(sys.argv) == 4 else None
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind(path)
os.chmod(path, 0o666)
if times is not None:
    open(times, "a").close()
open(log, "a").close()
while True:
    data = receiver.recv(1 << 17)
    came = time.time()
    if times is not None:
        with open(times, "a", encoding="utf-8") as out:
            out.write("%.6f\n" % came)
    with open(log, "a", encoding="utf-8") as out:
        out.write(data.decode("utf-8", "replace").replace("\n", "\\n") + "\n")
