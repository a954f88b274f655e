#!/usr/bin/env python3
"""A smart-HTTP server for tests: `git http-backend` run as a CGI behind TLS on 127.0.0.1.

Switches make it misbehave the ways real servers do (authentication schemes, redirects, wrong
content types, stalls). Every request is appended to --log as one JSON object per line, so a test
can count and inspect what its client sent. The chosen port is printed on stdout when ready.
Python standard library only.
"""

import argparse
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="GIT_PROJECT_ROOT")
    parser.add_argument("--cert", help="server certificate (PEM)")
    parser.add_argument("--key", help="server private key (PEM)")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of TLS")
    parser.add_argument("--log", help="append one JSON line per request here")
    parser.add_argument("--auth", help="USER:PASSWORD required as HTTP Basic on every request")
    parser.add_argument("--challenge", action="append", default=[],
                        help="WWW-Authenticate value of a 401 (repeatable); without --auth every request gets 401")
    parser.add_argument("--unauthorized-post", action="store_true",
                        help="answer every POST with 401, whatever credentials it carries")
    parser.add_argument("--redirect", type=int, help="answer info/refs with this status and a Location")
    parser.add_argument("--content-type", help="Content-Type put on every git response")
    parser.add_argument("--stall", type=float, default=0, help="seconds to wait before answering")
    return parser.parse_args()


ARGS = parse_arguments()
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet: the JSON log is the record
        pass

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def log_request_record(self, path, query, body):
        if not ARGS.log:
            return
        record = {
            "method": self.command,
            "path": path,
            "query": query,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body_length": len(body),
        }
        with LOG_LOCK, open(ARGS.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")

    def answer(self, status, headers, body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def challenge(self):
        values = ARGS.challenge or ['Basic realm="git"']
        self.answer(401, [("WWW-Authenticate", value) for value in values], b"authentication required\n")

    def serve(self):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.log_request_record(path, query, body)
        if ARGS.stall:
            time.sleep(ARGS.stall)
        if ARGS.redirect and path.endswith("/info/refs"):
            self.answer(ARGS.redirect, [("Location", "/elsewhere" + path)])
            return
        user = None
        if ARGS.auth or ARGS.challenge:
            expected = "Basic " + base64.b64encode(ARGS.auth.encode()).decode() if ARGS.auth else None
            if expected is None or self.headers.get("Authorization") != expected:
                self.challenge()
                return
            user = ARGS.auth.split(":", 1)[0]
        if ARGS.unauthorized_post and self.command == "POST":
            self.challenge()
            return
        self.run_backend(path, query, body, user)

    def run_backend(self, path, query, body, user):
        environment = dict(os.environ)
        environment.update({
            "GIT_PROJECT_ROOT": ARGS.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "REQUEST_METHOD": self.command,
            "PATH_INFO": path,
            "QUERY_STRING": query,
            "CONTENT_TYPE": self.headers.get("Content-Type") or "",
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_ADDR": "127.0.0.1",
            # http-backend serves receive-pack only to an authenticated user.
            "REMOTE_USER": user or "anonymous",
        })
        result = subprocess.run(["git", "http-backend"], input=body, env=environment, capture_output=True)
        head, separator, payload = result.stdout.partition(b"\r\n\r\n")
        if not separator:
            head, separator, payload = result.stdout.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            value = value.strip()
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name.lower() == "content-type" and ARGS.content_type:
                headers.append((name, ARGS.content_type))
            elif name:
                headers.append((name, value))
        self.answer(status, headers, payload)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that refuses our
        # certificate cannot hold up the others.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are part of the tests


def main():
    context = None
    if not ARGS.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
    server = Server(context)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
