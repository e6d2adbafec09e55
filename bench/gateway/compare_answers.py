#!/usr/bin/env python3
"""Sends the same raw requests to two gateway host binaries and compares their answers byte for
byte (the Date header and the ports masked): a check that a change which should not alter what
a node answers does not.

    python3 bench/gateway/compare_answers.py OLD_HOST NEW_HOST

Each host gets a fresh redis-server, the same APIs and a loopback upstream that echoes what it
received; health checks are on (HEALTH_CHECKS=0 turns them off). Prints each request's label with "same" or the two answers, and exits 1 on a
difference.
"""
import http.server
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        names = sorted(k.lower() for k in self.headers.keys())
        seen = {"method": self.command, "path": self.path, "headers": names,
                "forwarded_for": self.headers.get("X-Forwarded-For", ""),
                "body": body.decode("latin-1")}
        out = json.dumps(seen, sort_keys=True).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("X-Upstream", "echo")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = answer

    def log_message(self, *args):
        pass


def start_upstream():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def write_apis(apps, upstream):
    target = f"http://127.0.0.1:{upstream}/"
    default = {"not_versioned": True, "versions": {"Default": {"name": "Default"}}}
    apis = {
        "open": {"use_keyless": True, "proxy": {"listen_path": "/open/", "strip_listen_path": True,
                                                "target_url": target},
                 "version_data": default},
        "keyed": {"use_keyless": False, "proxy": {"listen_path": "/keyed/", "target_url": target},
                  "version_data": default},
        "cors": {"use_keyless": True, "CORS": {"enable": True, "allowed_origins": ["https://ok.test"],
                                               "allow_credentials": True, "max_age": 30},
                 "proxy": {"listen_path": "/cors/", "target_url": target}, "version_data": default},
        "versioned": {"use_keyless": True,
                      "definition": {"location": "header", "key": "x-api-version"},
                      "proxy": {"listen_path": "/v/", "target_url": target},
                      "version_data": {"not_versioned": False, "versions": {
                          "v1": {"name": "v1", "expires": "2099-01-01 00:00"},
                          "old": {"name": "old", "expires": "2001-01-01 00:00"},
                          "paths": {"name": "paths", "use_extended_paths": True, "extended_paths": {
                              "black_list": [{"path": "/secret", "method_actions": {"GET": {"action": "no_action"}}}],
                              "white_list": [{"path": "/mock", "method_actions": {"GET": {
                                  "action": "reply", "code": 202, "data": "mocked",
                                  "headers": {"x-mock": "1"}}}},
                                             {"path": "/allowed", "method_actions": {"GET": {"action": "no_action"}}}]}}}}},
        # Steps whose own checks decide whether they stand in the chain, and response processors.
        "basic": {"use_keyless": False, "use_basic_auth": True,
                  "proxy": {"listen_path": "/basic/", "target_url": target}, "version_data": default},
        "basicbody": {"use_keyless": False, "use_basic_auth": True,
                      "basic_auth": {"extract_from_body": True, "body_user_regexp": "u=(",
                                     "body_password_regexp": "p=(\\w+)"},
                      "proxy": {"listen_path": "/basicbody/", "target_url": target},
                      "version_data": default},
        "jwt": {"use_keyless": False, "enable_jwt": True,
                "proxy": {"listen_path": "/jwt/", "target_url": target}, "version_data": default},
        "signed": {"use_keyless": False, "enable_signature_checking": True,
                   "proxy": {"listen_path": "/signed/", "target_url": target}, "version_data": default},
        "plugin": {"use_keyless": False, "enable_coprocess_auth": True,
                   "custom_middleware": {"driver": "python", "auth_check": {"name": "auth"},
                                         "pre": [{"name": "pre"}]},
                   "proxy": {"listen_path": "/plugin/", "target_url": target}, "version_data": default},
        "apilimit": {"use_keyless": True, "global_rate_limit": {"rate": 1, "per": 60},
                     "proxy": {"listen_path": "/apilimit/", "target_url": target},
                     "version_data": default},
        "processed": {"use_keyless": True,
                      "response_processors": [{"name": "header_injector",
                                               "options": {"add_headers": {"X-Injected": "1"}}}],
                      "proxy": {"listen_path": "/processed/", "target_url": target},
                      "version_data": default},
        "badpattern": {"use_keyless": True,
                       "proxy": {"listen_path": "/badpattern/", "target_url": target},
                       "version_data": {"not_versioned": True, "versions": {"Default": {
                           "name": "Default", "use_extended_paths": True,
                           "extended_paths": {"black_list": [{"path": "/admin[("}]}}}}},
    }
    for api_id, api in apis.items():
        api.update({"api_id": api_id, "name": api_id})
        with open(os.path.join(apps, api_id + ".json"), "w") as f:
            json.dump(api, f)


def requests():
    h = "Host: gw.test\r\n"
    return [
        ("keyless GET", "GET /open/x?a=1 HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("keyless HEAD", "HEAD /open/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("keyless POST body", "POST /open/p HTTP/1.1\r\n" + h + "Content-Length: 5\r\nConnection: close\r\n\r\nhello"),
        ("forwarded-for chain", "GET /open/f HTTP/1.1\r\n" + h + "X-Forwarded-For: 10.0.0.1\r\nConnection: close\r\n\r\n"),
        ("HTTP/1.0", "GET /open/old HTTP/1.0\r\n\r\n"),
        ("no API", "GET /nothing HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("liveness", "GET /hello HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("keyed refused", "GET /keyed/x HTTP/1.1\r\n" + h + "Authorization: k\r\nConnection: close\r\n\r\n"),
        ("rate-limit route", "GET /keyed/orv/rate-limits/ HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("CORS preflight", "OPTIONS /cors/x HTTP/1.1\r\n" + h + "Origin: https://ok.test\r\n"
         "Access-Control-Request-Method: PUT\r\nConnection: close\r\n\r\n"),
        ("CORS simple", "GET /cors/x HTTP/1.1\r\n" + h + "Origin: https://ok.test\r\nConnection: close\r\n\r\n"),
        ("CORS other origin", "GET /cors/x HTTP/1.1\r\n" + h + "Origin: https://no.test\r\nConnection: close\r\n\r\n"),
        ("version missing", "GET /v/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("version unknown", "GET /v/x HTTP/1.1\r\n" + h + "x-api-version: v9\r\nConnection: close\r\n\r\n"),
        ("version expires", "GET /v/x HTTP/1.1\r\n" + h + "x-api-version: v1\r\nConnection: close\r\n\r\n"),
        ("version expired", "GET /v/x HTTP/1.1\r\n" + h + "x-api-version: old\r\nConnection: close\r\n\r\n"),
        ("mock reply", "GET /v/mock HTTP/1.1\r\n" + h + "x-api-version: paths\r\nConnection: close\r\n\r\n"),
        ("white list miss", "GET /v/other HTTP/1.1\r\n" + h + "x-api-version: paths\r\nConnection: close\r\n\r\n"),
        ("white list pass", "GET /v/allowed HTTP/1.1\r\n" + h + "x-api-version: paths\r\nConnection: close\r\n\r\n"),
        ("basic auth, no credentials", "GET /basic/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("basic auth, body pattern broken", "GET /basicbody/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("JWT, no token", "GET /jwt/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("signature, none", "GET /signed/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("plug-in auth, plug-ins off", "GET /plugin/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("API rate limit, first", "GET /apilimit/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("API rate limit, second", "GET /apilimit/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("response processor", "GET /processed/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("API not loaded", "GET /badpattern/x HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("bad request line", "GARBAGE\r\n\r\n"),
        ("control API without secret", "GET /orv/apis HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"),
        ("control API list", "GET /orv/apis HTTP/1.1\r\n" + h + "X-Orv-Authorization: cmp-secret\r\nConnection: close\r\n\r\n"),
        ("control API health", "GET /orv/health?api_id=open HTTP/1.1\r\n" + h +
         "X-Orv-Authorization: cmp-secret\r\nConnection: close\r\n\r\n"),
    ]


def send(port, raw):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(raw.encode("latin-1"))
        chunks = []
        while True:
            try:
                data = s.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            chunks.append(data)
        return b"".join(chunks)


def mask(answer, ports):
    text = answer.decode("latin-1")
    text = re.sub(r"(?im)^(date|x-orv-api-expires-never): [^\r\n]*", r"\1: <masked>", text)
    for port in ports:
        text = text.replace(str(port), "<port>")
    return text


def run(host_binary, upstream):
    work = tempfile.mkdtemp(prefix="orv-compare-")
    apps = os.path.join(work, "apps")
    os.mkdir(apps)
    write_apis(apps, upstream)
    redis_port = free_port()
    redis = subprocess.Popen(["redis-server", "--port", str(redis_port), "--save", "", "--appendonly", "no"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", redis_port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    conf = {"listen_address": "127.0.0.1", "listen_port": 0, "secret": "cmp-secret",
            "app_path": apps, "template_path": os.path.join(work, "no-templates"),
            "storage": {"host": "127.0.0.1", "port": redis_port},
            "health_check": {"enable_health_checks": os.environ.get("HEALTH_CHECKS", "1") != "0",
                             "health_check_value_timeouts": 60}}
    with open(os.path.join(work, "gateway.conf"), "w") as f:
        json.dump(conf, f)
    out = open(os.path.join(work, "host.out"), "w+")
    env = dict(os.environ, ORV_LOGLEVEL="error")
    host = subprocess.Popen([host_binary, "--conf", os.path.join(work, "gateway.conf")],
                            stdout=out, stderr=subprocess.STDOUT, env=env)
    port = None
    for _ in range(200):
        out.seek(0)
        found = re.search(r"^listening on (\d+)", out.read(), re.M)
        if found:
            port = int(found.group(1))
            break
        time.sleep(0.05)
    if port is None:
        host.kill()
        redis.kill()
        out.seek(0)
        sys.exit("host did not start: " + out.read())
    answers = [(label, mask(send(port, raw), [port, upstream, redis_port])) for label, raw in requests()]
    host.terminate()
    host.wait(timeout=20)
    redis.terminate()
    redis.wait(timeout=10)
    return answers


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    upstream = start_upstream()
    port = upstream.server_address[1]
    old = run(sys.argv[1], port)
    new = run(sys.argv[2], port)
    differ = 0
    for (label, a), (_, b) in zip(old, new):
        if a == b:
            print(f"same       {label}")
            continue
        differ += 1
        print(f"DIFFERENT  {label}\n--- old\n{a}\n--- new\n{b}")
    print(f"{len(old)} requests, {differ} different")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
