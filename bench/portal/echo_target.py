#!/usr/bin/env python3
"""The target of the ACL-change benchmark's extensions: an asyncio TCP echo server in a process
of its own (10,000 target connections would not fit beside the gateway's in one process's
descriptors). Listens on the given loopback address, port 0, prints "READY <port>" and serves
until standard input closes."""
import argparse
import asyncio
import sys


async def echo(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.2")
    args = parser.parse_args()
    server = await asyncio.start_server(echo, args.address, 0, backlog=4096)
    print(f"READY {server.sockets[0].getsockname()[1]}", flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
