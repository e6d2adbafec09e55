#!/usr/bin/python3
"""A loopback stand-in for the gateways' control API: every key read answers a session of
the given organisation and policy. Prints its port, then serves until killed.

    gateway_stand_in.py <org id> <policy id>
"""
import http.server
import json
import sys

session = json.dumps({"org_id": sys.argv[1], "apply_policies": [sys.argv[2]],
                      "meta_data": {}}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(session)))
        self.end_headers()
        self.wfile.write(session)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
