"""A realtime server written with Debian's python3-websockets, for the
connection tests: wss on 127.0.0.1 with the certificate the test made.

Usage: ws_server.py CERT KEY. Prints the port on the first line of standard
output. Each connection gets a Welcome for the scope of its query and a
Ready; every binary message is answered with an ObjectRemoved carrying its
length, and then the server closes with the reason "bye".
"""
import asyncio
import ssl
import struct
import sys
import urllib.parse

import websockets


def welcome(scope, player):
    raw = scope.encode("utf-8")
    return (bytes([0x81, 1, len(raw)]) + raw + struct.pack("<IIIHI", player, 0, 0, 0, 0) + b"\x00" +
            struct.pack("<Q", 0))


async def handler(ws, path=None):
    path = path if path is not None else ws.path
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
    scope = query.get("scope", [""])[0]
    await ws.send(welcome(scope, 5) + b"\x8f")
    async for message in ws:
        if isinstance(message, bytes):
            await ws.send(b"\x83" + struct.pack("<I", len(message)))
            await ws.close(code=1000, reason="bye")
            return


async def main():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, subprotocols=["zem-realtime.v1"]) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


asyncio.run(main())
