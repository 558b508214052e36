#!/usr/bin/env python3
"""A stand-in for the capture hub on 127.0.0.1: the testbed's studio app runs it on the hub's port
(local.skarvo.studio.desktop: "hub.py hub 8989"), and tests of the probe and the relay on ports of
their own.

    hub.py MODE [PORT]     # PORT 0 (default) takes a free port; the first line out is "PORT <n>"

Modes:
  hub      answers a controller's hello with its targets; answers an SDK's hello with runtime.welcome
  held     like hub, but an SDK's hello is welcomed only when a SEND command says so
  noise    answers a controller's hello with two unrelated messages, then the targets
  big      answers a controller's hello with a 2 MiB message naming the targets, then pings; prints
           PONG once the pong came (the reader has read past the big message)
  close    closes every connection right after its first message
  tcp      a plain TCP listener that accepts and never says a word

Every connection prints "CONNECT <request headers as JSON>", every text message "FRAME <text>" and
every binary one "BINARY <size>", each on one line, flushed. Lines on standard input act on every open
connection: "SEND <text>" sends the text, "BINARY <size>" a binary message of that size, "CLOSE" closes.
"""
import asyncio
import json
import os
import stat
import sys

import websockets

mode = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
sockets = set()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def answer(ws, message):
    if mode == "close":
        await ws.close()
        return
    if not isinstance(message, str):
        say("BINARY %d" % len(message))
        return
    say("FRAME " + message)
    try:
        frame = json.loads(message)
    except ValueError:
        return
    if not isinstance(frame, dict) or frame.get("type") != "runtime.hello":
        return
    payload = frame.get("payload") or {}
    if payload.get("role") != "controller":
        if mode != "held":
            await ws.send(json.dumps({"type": "runtime.welcome", "payload": {}}))
        return
    targets = json.dumps({"type": "runtime.targets", "payload": {"targets": []}})
    if mode == "noise":
        await ws.send(json.dumps({"type": "runtime.status", "payload": {}}))
        await ws.send(json.dumps({"type": "log", "payload": {"text": "hello"}}))
        await ws.send(targets)
    elif mode == "big":
        await ws.send(json.dumps({"type": "runtime.targets", "payload": {"pad": "x" * (2 << 20)}}))
        await (await ws.ping())
        say("PONG")
    else:
        await ws.send(targets)


async def serve(ws, path=None):
    sockets.add(ws)
    say("CONNECT " + json.dumps(list(ws.request_headers.raw_items())))
    try:
        async for message in ws:
            await answer(ws, message)
    except websockets.ConnectionClosed:
        pass
    finally:
        sockets.discard(ws)


async def commands():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    kind = os.fstat(sys.stdin.fileno()).st_mode
    if not (stat.S_ISFIFO(kind) or stat.S_ISSOCK(kind) or sys.stdin.isatty()):
        # Started as the studio app, its input is /dev/null or a file: no commands come, it only serves.
        await asyncio.Event().wait()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := (await reader.readline()).decode():
        verb, _, rest = line.rstrip("\n").partition(" ")
        for ws in list(sockets):
            if verb == "SEND":
                await ws.send(rest)
            elif verb == "BINARY":
                await ws.send(b"\0" * int(rest))
            elif verb == "CLOSE":
                await ws.close()
        say("DONE " + verb)
    await asyncio.Event().wait()


async def silent(reader, writer):
    say("CONNECT []")
    await reader.read()
    writer.close()


async def main():
    if mode == "tcp":
        server = await asyncio.start_server(silent, "127.0.0.1", port)
    else:
        server = await websockets.serve(serve, "127.0.0.1", port, max_size=16 << 20, ping_interval=None)
    say("PORT %d" % server.sockets[0].getsockname()[1])
    await commands()


asyncio.run(main())
