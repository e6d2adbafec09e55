"""A stand-in OAuth 1.0a service for sign-in tests. Every request's HMAC-SHA1 signature is
checked with python3-oauthlib, an implementation independent of the server's.

Usage: oauth1_fake.py <port> <consumer key> <consumer secret>
Writes "ready" on standard output once listening. Endpoints:
  POST /request_token  -> oauth_token=req-1&oauth_token_secret=req-secret&oauth_callback_confirmed=true
  POST /access_token   -> oauth_token=acc-1&oauth_token_secret=acc-secret (needs req-1, verifier ver-1)
  GET  /profile        -> the user as JSON (needs acc-1)
  GET  /log            -> one line per request: "<path> ok" or "<path> bad <why>"
A request whose signature does not verify is answered 401.
"""
import http.server
import sys
from urllib.parse import urlsplit

from oauthlib.oauth1.rfc5849 import signature, utils

PORT, KEY, SECRET = int(sys.argv[1]), sys.argv[2], sys.argv[3]
TOKEN_SECRETS = {"": "", "req-1": "req-secret", "acc-1": "acc-secret"}
LOG = []


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/x-www-form-urlencoded"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def check(self):
        """The request's oauth parameters when its signature verifies, else None."""
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        header = self.headers.get("Authorization", "")
        parts = urlsplit(self.path)
        try:
            oauth = {k: utils.unescape(v) for k, v in utils.parse_authorization_header(header)}
            params = signature.collect_parameters(
                uri_query=parts.query, body=body,
                headers={"Authorization": header}, exclude_oauth_signature=True)
            base = signature.signature_base_string(
                self.command,
                signature.base_string_uri("http://127.0.0.1:%d%s" % (PORT, parts.path)),
                signature.normalize_parameters(params))
            token = oauth.get("oauth_token", "")
            want = signature.sign_hmac_sha1(base, SECRET, TOKEN_SECRETS.get(token, "?"))
        except Exception as e:  # a header oauthlib cannot read
            LOG.append("%s bad %s" % (parts.path, e))
            return None
        if oauth.get("oauth_consumer_key") != KEY or oauth.get("oauth_signature") != want:
            LOG.append("%s bad signature" % parts.path)
            return None
        LOG.append("%s ok" % parts.path)
        return oauth

    def do_POST(self):
        oauth = self.check()
        if oauth is None:
            return self.answer(401, "signature")
        path = urlsplit(self.path).path
        if path == "/request_token" and oauth.get("oauth_callback"):
            return self.answer(200, "oauth_token=req-1&oauth_token_secret=req-secret"
                                    "&oauth_callback_confirmed=true")
        if (path == "/access_token" and oauth.get("oauth_token") == "req-1"
                and oauth.get("oauth_verifier") == "ver-1"):
            return self.answer(200, "oauth_token=acc-1&oauth_token_secret=acc-secret"
                                    "&user_id=42&screen_name=tess")
        self.answer(400, "refused")

    def do_GET(self):
        if self.path == "/log":
            return self.answer(200, "\n".join(LOG), "text/plain")
        oauth = self.check()
        if oauth is None:
            return self.answer(401, "signature")
        if urlsplit(self.path).path == "/profile" and oauth.get("oauth_token") == "acc-1":
            return self.answer(200, '{"id_str":"42","screen_name":"tess","name":"Tess Tweet",'
                                    '"email":"tess@birds.example"}', "application/json")
        self.answer(400, "refused")


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
print("ready", flush=True)
server.serve_forever()
