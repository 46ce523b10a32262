#!/usr/bin/env python3
"""A small HTTP/HTTPS server for the tests, on 127.0.0.1 and an ephemeral port.

usage: loopback_server.py ROUTES.json LOG [--cert PEM --key PEM]

ROUTES.json maps a path (without query) to a reply:
  {"status": 200, "type": "text/plain", "body": "text"} or "body_hex": "..."
  {"stall": SECONDS}                 sends headers, then nothing for SECONDS
  {"redirect": "URL", "status": 302}
  {"parts": [{"type": ..., "body": ...}, ...]}   multipart/x-mixed-replace
  {"repeat": N, "body": "x"}         the body repeated N times
Every request line (method and full path) is appended to LOG, CONNECT
requests of a client using this server as its proxy included. The first line
on standard output is the port.
"""
import binascii
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

routes_path, log_path = sys.argv[1], sys.argv[2]
cert = key = None
if "--cert" in sys.argv:
    cert = sys.argv[sys.argv.index("--cert") + 1]
    key = sys.argv[sys.argv.index("--key") + 1]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        log("CONNECT " + self.path)
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def do_GET(self):
        log("GET " + self.path)
        with open(routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "type": "text/html", "body": "<html><body>Not Found</body></html>"}
        if "stall" in route:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(route["stall"])
            self.close_connection = True
            return
        if "redirect" in route:
            self.send_response(route.get("status", 302))
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "parts" in route:
            boundary = "sonelloboundary"
            body = b""
            for part in route["parts"]:
                body += b"--" + boundary.encode() + b"\r\nContent-Type: " + part["type"].encode() + b"\r\n\r\n"
                body += part["body"].encode() + b"\r\n"
            body += b"--" + boundary.encode() + b"--\r\n"
            content_type = "multipart/x-mixed-replace; boundary=" + boundary
        else:
            body = binascii.unhexlify(route["body_hex"]) if "body_hex" in route else route.get("body", "").encode()
            body *= route.get("repeat", 1)
            content_type = route.get("type", "application/octet-stream")
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
