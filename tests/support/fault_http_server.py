#!/usr/bin/env python3
"""An HTTP server for tests that serves one folder and misbehaves on request.

    fault_http_server.py --directory DIR --faults FILE

Binds 127.0.0.1 on a port the system chooses and prints "port N" on standard
output once it listens. Request lines are logged to standard error as Python's
http.server logs them. FILE (JSON, read again for every request, missing means
none) maps a request path to the fault served there instead of its file:

    {"/index.xml": {"kind": "status", "code": 503}, ...}

Kinds and their fields:
    status              the status "code" with a short text body
    errorPage           an HTML error page with status 200
    cutBody             the file's full length announced, half the body sent, closed
    longerLength        a length beyond the body announced, the body sent, closed
    shorterLength       half the body's length announced, the whole body sent
    stallAfterHeaders   the headers, then nothing until the server stops
    slowDrip            the body one byte every "ms" milliseconds
    throttled           the body "bytes" bytes at a time, one piece every "ms" milliseconds
    redirectLoop        302 to the same path
    redirect            302 to the path "to"
    hugeBody            "bytes" bytes of "pattern" repeated, made as they are sent
    resetAfterHeaders   the headers, then the connection reset (RST)
    resetAtOnce         the connection reset before anything is sent

The body of a fault that sends one is the path's file, or 1000 bytes of "x"
where there is none.
"""

import argparse
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

NEVER = threading.Event()  # what a stalled response waits for


class FaultHandler(http.server.SimpleHTTPRequestHandler):
    faults_file = None

    def fault(self):
        try:
            with open(self.faults_file, encoding="utf-8") as f:
                faults = json.load(f)
        except FileNotFoundError:
            return None
        return faults.get(urllib.parse.urlsplit(self.path).path)

    def body(self):
        path = self.translate_path(self.path)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return f.read()
        return b"x" * 1000

    def head(self, code, length, content_type="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(self.connection.detach())
        self.close_connection = True

    def do_GET(self):
        fault = self.fault()
        if fault is None:
            return super().do_GET()
        kind = fault["kind"]
        if kind == "status":
            text = ("status %d\n" % fault["code"]).encode()
            self.head(fault["code"], len(text), "text/plain")
            self.wfile.write(text)
        elif kind == "errorPage":
            page = b"<!DOCTYPE html>\n<html><head><title>Error</title></head>\n<body><p>Service unavailable<br></body></html>\n"
            self.head(200, len(page), "text/html")
            self.wfile.write(page)
        elif kind == "cutBody":
            body = self.body()
            self.head(200, len(body))
            self.wfile.write(body[: len(body) // 2])
        elif kind == "longerLength":
            body = self.body()
            self.head(200, 2 * len(body))
            self.wfile.write(body)
        elif kind == "shorterLength":
            body = self.body()
            self.head(200, len(body) // 2)
            self.wfile.write(body)
        elif kind == "stallAfterHeaders":
            self.head(200, len(self.body()))
            NEVER.wait()
        elif kind == "slowDrip":
            body = self.body()
            self.head(200, len(body))
            for i in range(len(body)):
                self.wfile.write(body[i : i + 1])
                self.wfile.flush()
                time.sleep(fault["ms"] / 1000.0)
        elif kind == "throttled":
            body = self.body()
            self.head(200, len(body))
            step = max(1, fault["bytes"])
            for i in range(0, len(body), step):
                self.wfile.write(body[i : i + step])
                self.wfile.flush()
                time.sleep(fault["ms"] / 1000.0)
        elif kind in ("redirectLoop", "redirect"):
            target = self.path if kind == "redirectLoop" else fault["to"]
            self.head(302, 0, "text/plain", [("Location", target)])
        elif kind == "hugeBody":
            total = fault["bytes"]
            pattern = fault.get("pattern", "x").encode() or b"x"
            chunk = pattern * (65536 // len(pattern) + 1)
            self.head(200, total)
            sent = 0
            while sent < total:
                part = chunk[: min(len(chunk), total - sent)]
                self.wfile.write(part)
                sent += len(part)
        elif kind == "resetAfterHeaders":
            self.head(200, len(self.body()))
            self.reset()
        elif kind == "resetAtOnce":
            self.log_request("reset")
            self.reset()
        else:
            self.head(500, 0)
            self.log_message("unknown fault kind %r", kind)

    def finish(self):
        # A reset connection, or a client that gave up, has nothing left to flush.
        try:
            super().finish()
        except (OSError, ValueError):
            pass


class FaultServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--directory", required=True)
    parser.add_argument("--faults", required=True)
    args = parser.parse_args()
    FaultHandler.faults_file = args.faults

    def handler(*a, **kw):
        return FaultHandler(*a, directory=args.directory, **kw)

    server = FaultServer(("127.0.0.1", 0), handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
