#!/usr/bin/python3
"""Drives the dashboard's own pages in headless Chromium against the real program.

Starts a redis-server and the built orv-analytics (embedded store) on free loopback ports,
then goes through the first-run set-up page, signs out, fails and succeeds to sign in and
signs out again as a person would. Every page visited is saved as a PNG in the artefact
directory.

Exits 77 (CTest's skip code for this test) only when Chromium or its driver is missing.

    dashboard_pages_test.py --program build/orv-analytics --home home \
        --artefacts build/test-artefacts/browser
"""

import argparse
import ctypes
import dataclasses
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, probe, timeout=60.0, alive=None):
    """Calls probe() until it gives a true value; fails after `timeout` seconds or as soon as
    the process `alive` has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if alive is not None and alive.poll() is not None:
            raise Failure(f"{what}: the process ended with status {alive.returncode}")
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not ready after {timeout:.0f} s")
        time.sleep(0.1)


class Processes:
    """The processes this test starts. Each dies with the test (parent-death signal), and
    the test adopts its orphaned grandchildren (Chromium's own processes when the driver
    dies first), so that stop_all() leaves nothing behind."""

    def __init__(self):
        self.started = []
        _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def start(self, argv, log_path, **kwargs):
        log = open(log_path, "wb")

        def die_with_test():
            _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)

        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_test, **kwargs)
        log.close()
        self.started.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.started.clear()
        # Adopted orphans: only descendants of this test can have it as their parent.
        for _ in range(50):
            orphans = own_children()
            if not orphans:
                return
            for pid in orphans:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in orphans:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass
            time.sleep(0.05)


def own_children():
    me = os.getpid()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the parent id follows it.
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == me:
            pids.append(int(entry))
    return pids


def log_tail(path, lines=40):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def start_redis(procs, tmp):
    port = free_port()
    proc = procs.start(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                        "--save", "", "--appendonly", "no", "--dir", tmp],
                       os.path.join(tmp, "redis.log"))

    def pong():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.sendall(b"PING\r\n")
                return s.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    wait_until("redis-server", pong, alive=proc)
    return port


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as resp:
            return resp.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def start_dashboard(procs, program, home, tmp, redis_port):
    port = free_port()
    conf = {
        "listen_port": port,
        "mongo_url": "embedded:" + os.path.join(tmp, "store"),
        "redis_host": "127.0.0.1",
        "redis_port": redis_port,
        "admin_secret": "browser-test-admin-secret",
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


def expect_template_files_served(base, home):
    """Every script, stylesheet and image the page templates name on this server is there,
    also on the pages this test does not reach (maintenance, password reset, beta notice)."""
    web = os.path.join(home, "webclient", "app")
    refs = set()
    for name in os.listdir(web):
        if name.endswith(".html"):
            with open(os.path.join(web, name)) as f:
                refs.update(re.findall(r'(?:src|href)="([^"#{]+\.(?:js|css|png|ico|svg))"', f.read()))
    local = [r for r in refs if not r.startswith(("//", "http:", "https:"))]
    check(local, "the page templates name no files")
    for ref in sorted(local):
        status = http_status(urllib.parse.urljoin(base + "/", ref))
        check(status == 200, f"{ref}, named by a page template, answers {status}")


@dataclasses.dataclass
class Admin:
    email: str
    password: str
    first_name: str
    last_name: str
    org_name: str


# Chromium as the driver starts it, made to die with the driver: a killed test takes the
# driver with it, and so the browser.
CHROMIUM_WRAPPER = """#!/usr/bin/python3
import ctypes, os, signal, sys
driver = os.getppid()
ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL, 0, 0, 0)
if os.getppid() != driver:
    sys.exit(1)
os.execv({chromium!r}, [{chromium!r}] + sys.argv[1:])
"""


def start_browser(procs, tmp):
    from selenium import webdriver

    wrapper = os.path.join(tmp, "chromium")
    with open(wrapper, "w") as f:
        f.write(CHROMIUM_WRAPPER.format(chromium=os.path.realpath(shutil.which("chromium"))))
    os.chmod(wrapper, 0o755)
    port = free_port()
    # The browser's profile and crash reports stay in the temporary directory.
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, ".config"),
               XDG_CACHE_HOME=os.path.join(tmp, ".cache"))
    driver_proc = procs.start([shutil.which("chromedriver"), f"--port={port}"],
                              os.path.join(tmp, "chromedriver.log"), env=env)
    url = f"http://127.0.0.1:{port}"
    wait_until("chromedriver", lambda: http_status(url + "/status") == 200, alive=driver_proc)
    options = webdriver.ChromeOptions()
    options.binary_location = wrapper
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--no-first-run", "--disable-extensions", "--disable-background-networking",
                "--window-size=1280,900", "--user-data-dir=" + os.path.join(tmp, "profile")):
        options.add_argument(arg)
    driver = webdriver.Remote(command_executor=url, options=options)
    driver.set_page_load_timeout(60)
    return driver


class Pages:
    """The browser with the checks the pages share."""

    def __init__(self, driver, base, artefacts):
        self.driver = driver
        self.base = base
        self.artefacts = artefacts
        self.shots = 0

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.artefacts, f"{self.shots:02d}-{name}.png")
        check(self.driver.save_screenshot(path), f"no screenshot saved at {path}")

    def open(self, path):
        self.driver.get(self.base + path)

    def wait_for_path(self, expected, timeout=30):
        """Waits for a navigation started by a click to arrive at `expected`."""
        deadline = time.monotonic() + timeout
        while self.path() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        check(self.path() == expected, f"expected {expected}, at {self.path()}")

    def path(self):
        url = self.driver.current_url
        check(url.startswith(self.base), f"left the dashboard: {url}")
        return url[len(self.base):]

    def all(self, selector):
        return self.driver.find_elements("css selector", selector)

    def one(self, selector):
        found = self.all(selector)
        check(len(found) == 1, f"{self.path()}: {len(found)} elements match {selector!r}")
        return found[0]

    def none(self, selector):
        check(not self.all(selector), f"{self.path()}: unexpected {selector!r}")

    def text(self):
        return self.one("body").text

    def session_cookie(self):
        return self.driver.get_cookie("authorisation")

    def expect_files_served(self):
        """Every script, stylesheet and image the page in the browser names is there."""
        urls = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('script[src], link[href], img[src]'),"
            " e => e.src || e.href)")
        local = [u for u in urls if u.startswith(self.base + "/")]
        check(local, f"{self.path()}: the page names no files of the dashboard")
        for url in local:
            status = http_status(url)
            check(status == 200, f"{self.path()}: {url} answers {status}")

    def expect_bootstrap_page(self):
        self.wait_for_path("/bootstrap")
        check(self.driver.title == "Bootstrap", f"/bootstrap: title {self.driver.title!r}")
        self.expect_files_served()
        check("Dashboard setup" in self.text(), "/bootstrap: no set-up heading")
        self.none(".alert-danger")
        check(self.session_cookie() is None, "/bootstrap: signed in already")

    def fill_bootstrap(self, admin, org_slug, confirm):
        form = 'form#bootstrap-form[action="/bootstrap"][method="post"] '
        for name, value in (("owner_name", admin.org_name), ("owner_slug", org_slug),
                            ("email_address", admin.email), ("first_name", admin.first_name),
                            ("last_name", admin.last_name), ("password", admin.password),
                            ("confirm_password", confirm)):
            field = self.one(form + f'input[name="{name}"]')
            field.clear()
            field.send_keys(value)
        self.one(form + 'button[type="submit"]').click()

    def expect_login_page(self, path, cookie_cleared=True):
        self.wait_for_path(path)
        check(self.driver.title == "Orv Login", f"{path}: title {self.driver.title!r}")
        self.one('form[action="/login"][method="post"] input[name="username"]')
        self.one('form[action="/login"] input[name="password"][type="password"]')
        token = self.one('form[action="/login"] input[name="csrf_token"]')
        check(token.get_attribute("value"), "the sign-in form carries no CSRF token")
        check("Please Sign In" in self.text(), f"{path}: no sign-in heading")
        self.expect_files_served()
        if cookie_cleared:
            check(self.session_cookie() is None, f"{path}: a session cookie is still set")

    def expect_shell(self, admin):
        self.wait_for_path("/")
        root = self.one("html")
        check(root.get_attribute("ng-app") == "webclientApp", "the page is not the web client")
        self.none('form[action="/login"]')
        check(self.all('a[href="/logout"]'), "the web client offers no sign-out")
        cookie = self.session_cookie()
        check(cookie and cookie.get("value"), "signed in without an authorisation cookie")
        check(cookie.get("httpOnly"), "the authorisation cookie is readable by scripts")
        # The page's data is the signed-in user's.
        seen = self.driver.execute_script(
            "return [UserFirstName, UserLastName, OrgName, UserPermission, CSRFToken]")
        check(seen[:3] == [admin.first_name, admin.last_name, admin.org_name],
              f"the web client shows the user and organisation {seen[:3]}")
        check(seen[3].get("IsAdmin") is True, f"the administrator's allowances: {seen[3]}")
        check(seen[4], "the web client got no CSRF token")
        self.expect_files_served()
        # The client's script runs the console in the main view, signed in with the session
        # (it lists the API's areas only then), and fills in the page's placeholders.
        wait_until("the console in the web client",
                   lambda: "GET /api/apis/ - " in self.one(".main-view").text, timeout=30)
        shown = self.driver.execute_script(
            "var b = document.body.cloneNode(true);"
            " b.querySelectorAll('script').forEach(s => s.remove()); return b.textContent")
        check("{{" not in shown, "the web client shows raw placeholders")
        check("Log out" in shown and f"{admin.first_name} {admin.last_name}" in shown,
              "the web client's menus are not filled in")
        return cookie["value"]

    def sign_in(self, email, password):
        form = 'form[action="/login"]'
        self.one(form + ' input[name="username"]').send_keys(email)
        self.one(form + ' input[name="password"]').send_keys(password)
        self.one(form + ' button[type="submit"]').click()


def run(args, tmp):
    procs = Processes()
    driver = None
    pages = None
    try:
        redis_port = start_redis(procs, tmp)
        base = start_dashboard(procs, args.program, args.home, tmp, redis_port)
        driver = start_browser(procs, tmp)
        expect_template_files_served(base, args.home)
        pages = Pages(driver, base, args.artefacts)
        # The password holds a quotation mark and a backslash: it must work as typed.
        admin = Admin(email="ada@example.org", password='Pa"ss\\word 42', first_name="Ada",
                      last_name="Lovelace", org_name="Analytical Engines")

        # A fresh install sends the first visitor to the set-up page.
        pages.open("/")
        pages.expect_bootstrap_page()
        pages.screenshot("bootstrap")

        # The page's own script stops a confirmation that differs.
        pages.fill_bootstrap(admin, "engines", confirm=admin.password + "!")
        pages.expect_bootstrap_page()
        check(pages.one("#password-match-hint").is_displayed(), "no hint for differing passwords")
        pages.screenshot("bootstrap-passwords-differ")

        # The set-up creates the organisation and its administrator and signs them in.
        pages.fill_bootstrap(admin, "engines", confirm=admin.password)
        session = pages.expect_shell(admin)
        pages.screenshot("web-client-first-run")
        # Once an organisation exists the set-up page is closed.
        pages.open("/bootstrap")
        check(pages.path() == "/", f"the set-up page is still open: {pages.path()}")

        # Signing out shows the sign-in page and ends the session, not only the cookie.
        pages.open("/logout")
        pages.expect_login_page("/?logout=true")
        check("Credentials are incorrect" not in pages.text(), "a sign-out shows a failure")
        pages.screenshot("logged-out")
        driver.add_cookie({"name": "authorisation", "value": session})
        pages.open("/")
        pages.expect_login_page("/", cookie_cleared=False)

        # A wrong password comes back to the sign-in page with the failure shown.
        driver.delete_cookie("authorisation")
        pages.sign_in(admin.email, admin.password + "x")
        pages.expect_login_page("/?fail=true")
        check("Credentials are incorrect, please try again" in pages.text(),
              "a refused sign-in shows no failure")
        pages.screenshot("login-failed")

        # The right one, through the sign-in form, opens the web client again.
        pages.sign_in(admin.email, admin.password)
        check(pages.expect_shell(admin) != session, "the new sign-in reused the ended session")
        pages.screenshot("web-client")

        pages.open("/logout")
        pages.expect_login_page("/?logout=true")
        pages.screenshot("logged-out-again")
    except BaseException:
        if pages is not None:
            try:
                pages.screenshot("failure")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--artefacts", required=True)
    args = parser.parse_args()
    # The servers run in a temporary directory.
    for name in ("program", "home", "artefacts"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("chromium or chromedriver is not installed: skipped")
        return SKIP

    # A CTest time-out or ^C still runs the clean-up.
    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    os.makedirs(args.artefacts, exist_ok=True)
    for old in os.listdir(args.artefacts):
        if old.endswith(".png"):
            os.remove(os.path.join(args.artefacts, old))
    tmp = tempfile.mkdtemp(prefix="orv-browser-")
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
