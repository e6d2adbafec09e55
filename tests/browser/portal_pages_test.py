#!/usr/bin/python3
"""Drives the developer portal's pages in headless Chromium against the real program.

Seeds a new embedded store (an organisation with a published catalogue entry, approval off),
starts a redis-server, a loopback stand-in that answers the gateways' key calls, and the built
orv-analytics; then signs a developer up on the shipped templates, opens the catalogue,
requests a key for the published entry and sees it on the success page and on the member
home, and signs out. Every page visited is saved as a PNG in <artefacts>/portal.

Exits 77 (CTest's skip code) only when Chromium or its driver is missing.

    portal_pages_test.py --program build/orv-analytics --seed build/.../orv_portal_browser_seed \
        --home home --artefacts build/test-artefacts/browser
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dashboard_pages_test import (SKIP, Failure, Processes, check, free_port,  # noqa: E402
                                  http_status, log_tail, start_browser, start_redis, wait_until)

NEW_KEY = "browser-key-0001"


class GatewayStandIn:
    """Answers the gateways' control API on a loopback port: a new key on "create", the key's
    session when it is read back, an empty object otherwise. Records what it was asked."""

    def __init__(self, org, policy):
        self.calls = []
        session = {"org_id": org, "apply_policies": [policy], "meta_data": {}}
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                self.rfile.read(length)
                path = self.path.split("?")[0]
                stand_in.calls.append((self.command, path))
                if self.command == "POST" and path == "/orv/keys/create":
                    body = {"key": NEW_KEY, "key_hash": "h"}
                elif self.command == "GET" and path == "/orv/keys/" + NEW_KEY:
                    body = session
                else:
                    body = {}
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_DELETE = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def seed_store(seed, tmp, redis_port):
    out = subprocess.run([seed, os.path.join(tmp, "store"), "1", "0", str(redis_port)],
                         capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, f"seeding the store failed: {out.stderr}")
    return json.loads(out.stdout)


def start_dashboard(procs, program, home, tmp, redis_port, gateway_port):
    port = free_port()
    conf = {
        "listen_port": port,
        "mongo_url": "embedded:" + os.path.join(tmp, "store"),
        "redis_host": "127.0.0.1",
        "redis_port": redis_port,
        "admin_secret": "browser-portal-admin-secret",
        "portal_session_secret": "browser-portal-cookie-secret-36chars!",
        "orv_api_config": {"Host": "http://127.0.0.1", "Port": str(gateway_port),
                           "Secret": "browser-gateway-secret"},
        "home_dir": home,
        "node_schema_path": "./schemas/orv_config.json",
        "page_size": 10,
    }
    conf_path = os.path.join(tmp, "orv_analytics.conf")
    with open(conf_path, "w") as f:
        json.dump(conf, f, indent=2)
    log = os.path.join(tmp, "dashboard.log")
    proc = procs.start([program, "--conf", conf_path], log, cwd=tmp)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_until("orv-analytics", lambda: http_status(base + "/hello") == 200, alive=proc)
    except Failure as e:
        raise Failure(f"{e}\n--- dashboard log ---\n{log_tail(log)}") from None
    return base


class Portal:
    def __init__(self, driver, base, root, artefacts):
        self.driver = driver
        self.base = base
        self.root = root
        self.artefacts = artefacts
        self.shots = 0

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.artefacts, f"{self.shots:02d}-{name}.png")
        check(self.driver.save_screenshot(path), f"no screenshot saved at {path}")

    def open(self, path):
        self.driver.get(self.base + self.root + path)

    def path(self):
        url = self.driver.current_url
        check(url.startswith(self.base), f"left the portal: {url}")
        return url[len(self.base):]

    def wait_for_path(self, expected):
        wait_until(f"the page {expected}", lambda: self.path() == expected, timeout=30)

    def all(self, selector):
        return self.driver.find_elements("css selector", selector)

    def one(self, selector):
        found = self.all(selector)
        check(len(found) == 1, f"{self.path()}: {len(found)} elements match {selector!r}")
        return found[0]

    def text(self):
        return self.one("body").text

    def text_once_loaded(self):
        """The page's text, or "" while a navigation has not given the page its body yet (or
        took away the body just read): for waits that follow a form post."""
        from selenium.common.exceptions import StaleElementReferenceException

        try:
            return "".join(body.text for body in self.all("body"))
        except StaleElementReferenceException:
            return ""

    def expect_nothing_from_outside(self):
        """The page names no script, style sheet or image of another server."""
        urls = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('script[src], link[href], img[src]'),"
            " e => e.src || e.href)")
        for url in urls:
            check(url.startswith(self.base + "/"), f"{self.path()}: loads {url}")

    def fill(self, form, values):
        for name, value in values.items():
            field = self.one(f'{form} [name="{name}"]')
            field.clear()
            field.send_keys(value)


def run(args, tmp):
    procs = Processes()
    gateway = None
    driver = None
    portal = None
    try:
        redis_port = start_redis(procs, tmp)
        seeded = seed_store(args.seed, tmp, redis_port)
        org, policy = seeded["org"], seeded["policy"]
        gateway = GatewayStandIn(org, policy)
        base = start_dashboard(procs, args.program, args.home, tmp, redis_port, gateway.port)
        driver = start_browser(procs, tmp)
        root = f"/{org}/"
        portal = Portal(driver, base, root, args.artefacts)

        portal.open("")
        check("Weather developers" in portal.text(), "the home page shows no title")
        check(portal.one("em").text == "everyone", "the home page's Markdown is not rendered")
        portal.expect_nothing_from_outside()
        portal.screenshot("portal-home")

        # Sign-up: a refused form keeps the visitor on the page with the reason.
        portal.open("register/")
        form = f'form[action="{root}register/"][method="post"]'
        token = portal.one(f'{form} input[name="csrf_token"]').get_attribute("value")
        check(token, "the sign-up form carries no CSRF token")
        portal.fill(form, {"username": "ann@example.com", "password": "long-enough-1",
                           "password_confirm": "long-enough-2"})
        portal.one(f'{form} button[type="submit"]').click()
        wait_until("the sign-up refusal", lambda: "Passwords must match" in portal.text_once_loaded())
        portal.screenshot("portal-signup-refused")

        portal.fill(form, {"username": "Ann@Example.com", "password": "long-enough-1",
                           "password_confirm": "long-enough-1"})
        portal.one(f'{form} button[type="submit"]').click()
        portal.wait_for_path(root + "member/")
        cookie = driver.get_cookie(f"{org}_portal")
        check(cookie and cookie.get("httpOnly"), "no HttpOnly portal session cookie")
        check("ann@example.com" in portal.text(), "the member home does not name the developer")
        portal.expect_nothing_from_outside()
        portal.screenshot("portal-member-home-empty")

        # The catalogue offers the published entry; its request page makes the key.
        portal.open("apis/")
        check("Weather API" in portal.text(), "the catalogue does not show the entry")
        portal.screenshot("portal-catalogue")
        portal.one("a.request").click()
        portal.wait_for_path(f"{root}member/policies/{policy}/request")
        portal.screenshot("portal-request-key")
        portal.one('form[enctype="multipart/form-data"] button[type="submit"]').click()
        wait_until("the new key", lambda: portal.all("code.new-key"))
        check(portal.one("code.new-key").text == NEW_KEY, "the success page shows another key")
        check(("POST", "/orv/keys/create") in gateway.calls, "the gateways were not asked")
        portal.screenshot("portal-key-shown")

        portal.open("member/")
        wait_until("the key on the member home",
                   lambda: NEW_KEY in [c.text for c in portal.all("td.key-id")])
        portal.screenshot("portal-member-home-key")

        # Signing out is a form post that carries the page's token.
        portal.open("member/profile/")
        portal.one(f'form[action="{root}member/logout/"] button').click()
        wait_until("the signed-out home page", lambda: "Weather developers" in portal.text_once_loaded())
        check(not driver.get_cookie(f"{org}_portal") or
              driver.get_cookie(f"{org}_portal").get("value") != cookie["value"],
              "the session cookie was not replaced at sign-out")
        portal.open("member/")
        portal.wait_for_path(root + "login")
        check(portal.all(f'form[action="{root}login/"] input[name="password"]'), "no log-in form")
        portal.screenshot("portal-signed-out")
    except BaseException:
        if portal is not None:
            try:
                portal.screenshot("portal-failure")
            except Exception:
                pass
        log = os.path.join(tmp, "dashboard.log")
        if os.path.exists(log):
            sys.stderr.write("--- dashboard log ---\n" + log_tail(log))
        raise
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        procs.stop_all()
        if gateway is not None:
            gateway.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    for name in ("program", "seed", "home", "artefacts"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.artefacts = os.path.join(args.artefacts, "portal")

    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("chromium or chromedriver is not installed: skipped")
        return SKIP

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    os.makedirs(args.artefacts, exist_ok=True)
    for old in os.listdir(args.artefacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artefacts, old))
    tmp = tempfile.mkdtemp(prefix="orv-portal-browser-")
    try:
        run(args, tmp)
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"passed; screenshots in {args.artefacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
