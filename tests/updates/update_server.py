#!/usr/bin/env python3
"""A loopback HTTPS server for the update tests.

  update_server.py CERT KEY ROUTES

Prints "port N" once it listens on 127.0.0.1. Each request reads ROUTES
(JSON, re-read every time, so a test changes the answers between cases):
  {"/path": {"status": 200, "body": "text", "file": "/served/file",
             "headers": {"Name": "value"}, "stall_after": 5}}
"body" or "file" gives the body; "stall_after" sends that many bytes of it
and then waits 15 seconds before closing. A path not listed answers 404.
"""

import json
import os
import shutil
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.routes, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0], {"status": 404, "body": ""})
        body = route.get("body", "").encode("utf-8")
        length = os.path.getsize(route["file"]) if "file" in route else len(body)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        stall = route.get("stall_after")
        try:
            if "file" in route:
                with open(route["file"], "rb") as f:
                    shutil.copyfileobj(f, self.wfile, 1 << 16)
            elif stall is None:
                self.wfile.write(body)
            else:
                self.wfile.write(body[:stall])
                self.wfile.flush()
                time.sleep(15)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True


def main():
    cert, key, routes = sys.argv[1:4]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.routes = routes
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
