#!/usr/bin/env python3
"""journal-stream.py MODE ENTRIES [--stdout] -- COMMAND...: COMMAND under a
journal of the test's own, as systemd runs a service whose output is the
journal.

Binds a datagram socket at $MURRIN_JOURNAL_SOCKET, the journal's native
socket for the tool, and gives COMMAND a stream socket as standard error
(with --stdout as standard output too) whose device and inode JOURNAL_STREAM
names. MODE "read": every entry that comes is decoded (the native
protocol's KEY=value and binary fields; an entry in a sealed memory file
passed with the datagram) and appended to ENTRIES as one JSON object of
name -> list of values. MODE "stuck": the socket is never read. What comes
on the stream itself is appended to ENTRIES.stream. SIGTERM and SIGINT are
passed on to COMMAND; exits with its status (128 + the signal when one
ended it).
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

args = sys.argv[1:]
if len(args) < 4 or args[0] not in ("read", "stuck") or "--" not in args:
    sys.exit("usage: journal-stream.py read|stuck ENTRIES [--stdout] -- COMMAND...")
mode, entries = args[0], args[1]
options = args[2:args.index("--")]
command = args[args.index("--") + 1:]

path = os.environ["MURRIN_JOURNAL_SOCKET"]
journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
journal.bind(path)
open(entries, "a").close()


def decode(data):
    fields = {}
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        line = data[at:end]
        if b"=" in line:
            name, value = line.split(b"=", 1)
            at = end + 1
        else:
            name = line
            (length,) = struct.unpack_from("<Q", data, end + 1)
            value = data[end + 9:end + 9 + length]
            if data[end + 9 + length:end + 10 + length] != b"\n":
                raise ValueError("a binary field without its line end")
            at = end + 10 + length
        fields.setdefault(name.decode(), []).append(value.decode("utf-8", "replace"))
    return fields


def receive():
    while True:
        data, fds, _, _ = socket.recv_fds(journal, 1 << 20, 1)
        for fd in fds:
            # From its start, as the journal maps it: the sender's writes
            # may have left the shared offset at the end.
            with os.fdopen(fd, "rb") as entry:
                entry.seek(0)
                data += entry.read()
        with open(entries, "a", encoding="utf-8") as out:
            out.write(json.dumps(decode(data)) + "\n")


if mode == "read":
    threading.Thread(target=receive, daemon=True).start()

ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
stat = os.fstat(theirs.fileno())
environment = dict(os.environ, JOURNAL_STREAM=f"{stat.st_dev}:{stat.st_ino}")
child = subprocess.Popen(command, stderr=theirs.fileno(),
                         stdout=theirs.fileno() if "--stdout" in options else None, env=environment)
theirs.close()
for number in (signal.SIGTERM, signal.SIGINT):
    signal.signal(number, lambda received, frame: child.send_signal(received))


def stream():
    with open(entries + ".stream", "ab") as out:
        while True:
            data = ours.recv(65536)
            if not data:
                return
            out.write(data)
            out.flush()


threading.Thread(target=stream, daemon=True).start()
status = child.wait()
sys.exit(128 - status if status < 0 else status)
