#!/usr/bin/env python3
"""Idle connections to a relay: waits for a line on standard input, opens COUNT connections to
127.0.0.1:PORT that never send a byte, prints "CONNECTED <n>", then "SHED <n>" once the relay has
closed every one of them, and holds on until standard input ends.

    idle_flood.py PORT COUNT
"""
import selectors
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
sys.stdin.readline()
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
print("CONNECTED %d" % len(idle), flush=True)
watch = selectors.DefaultSelector()
for connection in idle:
    watch.register(connection, selectors.EVENT_READ)
left = len(idle)
while left:
    for key, _ in watch.select():
        try:
            data = key.fileobj.recv(1)
        except ConnectionError:
            data = b""
        if not data:
            watch.unregister(key.fileobj)
            left -= 1
print("SHED %d" % len(idle), flush=True)
sys.stdin.read()
