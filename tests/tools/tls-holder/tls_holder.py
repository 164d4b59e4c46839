#!/usr/bin/env python3
"""Holds TLS connections to a server open past their handshake, as a peer that wants to keep the
server's descriptors would: one connection per source address given (repeat an address for more
from it), each through its TLS handshake (Python's own OpenSSL binding, no certificate check),
then silent, or, with --drip SECONDS, sending beneath TLS one byte of a TLS record that never ends
every SECONDS (so that no plaintext byte ever arrives, while every socket wait sees bytes).

The state of every connection is written to STATUS (replaced whole, one character per
connection in the order given: 'o' open, 'c' closed by the server, 'f' handshake failed) each
time it changes. Ends when the file STOP exists, or after --guard seconds.
"""

import argparse
import os
import select
import socket
import ssl
import time

# An application-data record header announcing 16384 bytes, then its body: never complete at a
# byte per few seconds.
RECORD = b"\x17\x03\x03\x40\x00" + b"\x2a" * 16384


def write_status(path, states):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write("".join(states))
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("status")
    parser.add_argument("stop")
    parser.add_argument("sources", nargs="+")
    parser.add_argument("--drip", type=float, default=0.0)
    parser.add_argument("--guard", type=float, default=300.0)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    started = time.monotonic()

    connections = []
    states = []
    dripped = [0]
    next_drip = [time.monotonic() + args.drip]

    def drip_when_due():
        """One more byte on every open connection when the interval has passed; True when a
        connection turned out closed."""
        if args.drip <= 0 or time.monotonic() < next_drip[0]:
            return False
        next_drip[0] = time.monotonic() + args.drip
        at = dripped[0] % len(RECORD)
        dripped[0] += 1
        closed = False
        for index, connection in enumerate(connections):
            if connection is None:
                continue
            try:
                os.write(connection.fileno(), RECORD[at:at + 1])
            except OSError:
                connection.close()
                connections[index] = None
                states[index] = "c"
                closed = True
        return closed

    # The connections already held keep dripping while later handshakes are tried.
    for source in args.sources:
        drip_when_due()
        try:
            raw = socket.create_connection((args.host, args.port), timeout=10,
                                           source_address=(source, 0))
            tls = context.wrap_socket(raw, server_hostname=None)
            tls.setblocking(False)
            connections.append(tls)
            states.append("o")
        except (OSError, ssl.SSLError):
            connections.append(None)
            states.append("f")
    write_status(args.status, states)

    while not os.path.exists(args.stop) and time.monotonic() - started < args.guard:
        changed = False
        readable, _, _ = select.select([c for c in connections if c is not None], [], [], 0.1)
        for connection in readable:
            index = connections.index(connection)
            try:
                # Raw bytes beneath TLS: only the end of the stream matters.
                if os.read(connection.fileno(), 65536) != b"":
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            connection.close()
            connections[index] = None
            states[index] = "c"
            changed = True
        if drip_when_due():
            changed = True
        if changed:
            write_status(args.status, states)
    for connection in connections:
        if connection is not None:
            connection.close()


if __name__ == "__main__":
    main()
