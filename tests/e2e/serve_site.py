#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 on a free port for the window's smoke test; files ending in ".bin"
are answered as attachments, as the service answers its recordings. Prints "port <n>" once it listens.
Usage: serve_site.py <folder>"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if self.path.split("?")[0].endswith(".bin"):
            self.send_header("Content-Disposition", 'attachment; filename="server-name.jsonl"')
        super().end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
