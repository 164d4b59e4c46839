#!/usr/bin/env python3
"""An HTTPS server made of Python's own http.server and ssl modules: the independent peer of the
HTTP client tests and benchmark. It listens on the given loopback address, port 0, prints
"READY <port>" and serves until standard input closes. With --client-ca it demands a client
certificate issued by that CA.

Paths (any method):
  /echo            200, the request body back as application/json
  /silent          reads the request and never answers (until the client goes away)
  /big/<n>         200 with a body of n bytes ('b')
  /pieces/<n>/<k>  200 with a body of n bytes written k bytes at a time, each piece flushed
  /chunked/<n>/<k> the same body in chunked encoding, one chunk of k bytes per write
  /auth            401 with a Basic challenge
  /status/<code>   that status with an application/json body
  /closing         200 like /echo, then the server closes the connection without having said so
  /continue        an unasked-for "100 Continue", then 200 like /echo
"""
import argparse
import http.server
import socket
import socketserver
import ssl
import sys
import threading


def pattern(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def send(self, status, body, content_type="application/json", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        request_body = self.body()
        parts = self.path.strip("/").split("/")
        if parts[0] == "echo":
            self.send(200, request_body)
        elif parts[0] == "silent":
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)
            except Exception:
                pass
            self.close_connection = True
        elif parts[0] == "big":
            self.send(200, b"b" * int(parts[1]))
        elif parts[0] == "pieces":
            n, k = int(parts[1]), int(parts[2])
            data = pattern(n)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            for i in range(0, n, k):
                self.wfile.write(data[i:i + k])
                self.wfile.flush()
        elif parts[0] == "chunked":
            n, k = int(parts[1]), int(parts[2])
            data = pattern(n)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, n, k):
                piece = data[i:i + k]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif parts[0] == "auth":
            self.send(401, b"{}", headers=[("WWW-Authenticate", 'Basic realm="test"')])
        elif parts[0] == "continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            self.send(200, request_body)
        elif parts[0] == "closing":
            self.send(200, request_body)
            self.close_connection = True
        elif parts[0] == "status":
            self.send(int(parts[1]), b"{}")
        else:
            self.send(404, b"{}")

    do_GET = do_POST = do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    def server_bind(self):
        # HTTPServer names itself by socket.getfqdn(address): a reverse look-up that, for a
        # loopback address missing from /etc/hosts, asks the configured name server. The name
        # is only used in CGI variables; the address serves, and nothing leaves the machine.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--address", default="127.0.0.2")
    parser.add_argument("--client-ca", help="demand a client certificate issued by this CA")
    args = parser.parse_args()
    server = Server((args.address, 0), Handler)
    # Clients that go away mid-answer (the size cap, aborts) are expected; stay quiet about them.
    server.handle_error = lambda request, client_address: None
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(cafile=args.client_ca)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
