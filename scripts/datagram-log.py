#!/usr/bin/env python3
"""datagram-log.py SOCKET LOG: a receiver on a Unix datagram socket.

Binds SOCKET (as a service manager binds its notification socket, or the
journal its native socket), creates LOG once it is bound, and appends each
datagram it receives to LOG as one line, its line breaks written as \\n.
Runs until it is stopped. The tests point NOTIFY_SOCKET at one to see a
tool's readiness, and stand one in for the journal's socket where no
journal runs.
"""
import os
import socket
import sys

if len(sys.argv) != 3:
    sys.exit("usage: datagram-log.py SOCKET LOG")
path, log = sys.argv[1], sys.argv[2]
receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
receiver.bind(path)
os.chmod(path, 0o666)
open(log, "a").close()
while True:
    data = receiver.recv(1 << 17)
    with open(log, "a", encoding="utf-8") as out:
        out.write(data.decode("utf-8", "replace").replace("\n", "\\n") + "\n")
