#!/usr/bin/env python3
"""Fake pairing service and portal for the configurator tests, made of Python's own http.server
and ssl modules, with every signature made and checked by the openssl command (none of the
gateway's HTTP or signing code is involved). It listens on the given loopback address, port 0,
prints "READY <port>" and serves until standard input closes.

Paths (POST):
  /service/corvath/v1/pairing         the pairing service
  <portal-path>/service/corvath/v1/config   the portal's configuration request

Requests must be flattened JWS envelopes (ES256); the pairing request is verified with the key
it carries, the configuration request with the key of the last verified pairing request. Each
request is recorded as one JSON line in the --record file: path, the "X-ZRB-Version" and
"Content-Type" headers, whether the signature verified, and the signed document.

Answers are signed ES256 with "sigt" in the protected header: pairing answers with the
--pairing-key, configuration answers with the --portal-key. The modes choose the answer:
  ok        the successful answer (pairing: portal URL and key; config: --port-answer)
  refuse    "success": false with a message
  error     the error document {"error": {"code": 17, "message": "..."}}
  wrong-key signed with the other service's key
  silent    no answer until the client goes away
  status-500  HTTP 500

With --portal-url the pairing answer names that portal instead of this one (another fake portal
then answers the configuration request and serves the ACLs), and with --gateway-key-out the
public key of each verified pairing request is written there as PEM, so that the other portal
can verify the paired gateway's requests.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# The HTTPS test server's own server class: it skips the reverse name look-up of its address.
# No bytecode cache is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "https-server"))
from server import Server  # noqa: E402


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def der_length(data, at):
    first = data[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count


def der_to_raw(der, size=32):
    """ECDSA-Sig-Value (DER) to the fixed-length r||s of JWS."""
    assert der[0] == 0x30
    _, at = der_length(der, 1)
    parts = []
    for _ in range(2):
        assert der[at] == 0x02
        length, at = der_length(der, at + 1)
        parts.append(int.from_bytes(der[at:at + length], "big"))
        at += length
    return b"".join(p.to_bytes(size, "big") for p in parts)


def der_integer(value):
    body = value.to_bytes((value.bit_length() + 8) // 8 or 1, "big")
    return b"\x02" + bytes([len(body)]) + body


def raw_to_der(raw):
    half = len(raw) // 2
    body = der_integer(int.from_bytes(raw[:half], "big")) + der_integer(
        int.from_bytes(raw[half:], "big"))
    return b"\x30" + bytes([len(body)]) + body


def openssl(args, data=None):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True)


class Signer:
    def __init__(self, key_path, work):
        self.key_path = key_path
        self.work = work

    def public_der(self):
        return openssl(["pkey", "-in", self.key_path, "-pubout", "-outform", "DER"]).stdout

    def sign(self, payload):
        header = b64url(json.dumps({"alg": "ES256", "sigt": int(time.time() * 1000)}).encode())
        body = b64url(payload)
        result = openssl(["dgst", "-sha256", "-sign", self.key_path],
                         (header + "." + body).encode())
        if result.returncode != 0:
            raise RuntimeError(result.stderr.decode())
        return json.dumps({"protected": header, "payload": body,
                           "signature": b64url(der_to_raw(result.stdout))}).encode()


def verify(envelope, spki_der, work):
    """The payload of a flattened ES256 JWS when it verifies under the key, else None."""
    try:
        jws = json.loads(envelope)
        header = json.loads(unb64url(jws["protected"]))
        if header.get("alg") != "ES256" or not isinstance(header.get("sigt"), int):
            return None
        with tempfile.TemporaryDirectory(dir=work) as scratch:
            key = os.path.join(scratch, "key.pem")
            sig = os.path.join(scratch, "sig.der")
            with open(key, "wb") as f:
                f.write(openssl(["pkey", "-pubin", "-inform", "DER", "-outform", "PEM"],
                                spki_der).stdout)
            with open(sig, "wb") as f:
                f.write(raw_to_der(unb64url(jws["signature"])))
            result = openssl(["dgst", "-sha256", "-verify", key, "-signature", sig],
                             (jws["protected"] + "." + jws["payload"]).encode())
            return unb64url(jws["payload"]) if result.returncode == 0 else None
    except Exception:
        return None


def write_public_pem(path, spki_der):
    text = base64.b64encode(spki_der).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    temporary = path + ".part"
    with open(temporary, "w") as f:
        f.write("-----BEGIN PUBLIC KEY-----\n" + "\n".join(lines) + "\n-----END PUBLIC KEY-----\n")
    os.replace(temporary, path)


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.gateway_key = None
        self.pairing = Signer(args.pairing_key, args.work)
        self.portal = Signer(args.portal_key, args.work)
        self.port = 0

    def record(self, entry):
        with self.lock, open(self.args.record, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def silent(self):
        self.connection.settimeout(120)
        try:
            self.connection.recv(1)
        except Exception:
            pass
        self.close_connection = True

    def answer(self, mode, signer, other, ok_document, refused_document):
        if mode == "silent":
            return self.silent()
        if mode == "status-500":
            return self.send(500, b"{}")
        if mode == "refuse":
            document = refused_document
        elif mode == "error":
            document = {"error": {"code": 17, "message": "unknown setup key"}}
        else:
            document = ok_document
        key = other if mode == "wrong-key" else signer
        self.send(200, key.sign(json.dumps(document, indent=2).encode()))

    def do_POST(self):
        state = self.state
        args = state.args
        length = int(self.headers.get("Content-Length", "0"))
        envelope = self.rfile.read(length) if length else b""
        entry = {"path": self.path, "version": self.headers.get("X-ZRB-Version"),
                 "contentType": self.headers.get("Content-Type"), "verified": False}
        if self.path == "/service/corvath/v1/pairing":
            try:
                payload = json.loads(unb64url(json.loads(envelope)["payload"]))
                key = base64.b64decode(payload["pairingRequest"]["gatewayPublicKey"])
            except Exception:
                payload, key = None, b""
            verified = verify(envelope, key, args.work) if key else None
            entry.update(verified=verified is not None, document=payload)
            if verified is not None:
                with state.lock:
                    state.gateway_key = key
                    if args.gateway_key_out:
                        write_public_pem(args.gateway_key_out, key)
            state.record(entry)
            portal_url = args.portal_url or "https://%s:%d%s" % (args.address, state.port,
                                                                 args.portal_path)
            self.answer(args.pairing_mode, state.pairing, state.portal,
                        {"pairingResponse": {"version": 2, "success": True, "message": "OK",
                                             "portalUrl": portal_url,
                                             "portalPublicKey": base64.b64encode(
                                                 state.portal.public_der()).decode()}},
                        {"pairingResponse": {"version": 2, "success": False,
                                             "message": "setup key unknown"}})
        elif self.path.endswith("/service/corvath/v1/config"):
            with state.lock:
                key = state.gateway_key
            verified = verify(envelope, key, args.work) if key else None
            entry.update(verified=verified is not None,
                         document=json.loads(verified) if verified else None)
            state.record(entry)
            self.answer(args.config_mode, state.portal, state.pairing,
                        {"configResponse": {"version": 2, "success": True, "message": "OK",
                                            "port": args.port_answer}},
                        {"configResponse": {"version": 2, "success": False,
                                            "message": "gateway not registered"}})
        else:
            state.record(entry)
            self.send(404, b"{}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--pairing-key", required=True)
    parser.add_argument("--portal-key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--address", default="127.0.0.2")
    parser.add_argument("--portal-path", default="/kvr")
    parser.add_argument("--pairing-mode", default="ok")
    parser.add_argument("--config-mode", default="ok")
    parser.add_argument("--port-answer", type=int, default=8443)
    parser.add_argument("--portal-url", default="")
    parser.add_argument("--gateway-key-out", default="")
    args = parser.parse_args()

    state = State(args)
    Handler.state = state
    server = Server((args.address, 0), Handler)
    server.handle_error = lambda request, client_address: None
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    state.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % state.port, flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
