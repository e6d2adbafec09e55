#!/usr/bin/python3
"""Drives the dashboard's own pages in headless Chromium against the real program.

Starts a redis-server and the built orv-analytics (embedded store) on free loopback ports,
then goes through the first-run set-up page, opens each link of the web client's menu, signs
out, fails and succeeds to sign in and signs out again as a person would; then makes one of
each thing the portal sections list through the management API, signs in to the console page
with a wrong and with the administrator's access key and opens each section of its menu. Every page and section visited is saved as a PNG in the artefact directory.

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
        self.user_id = self.driver.execute_script("return UserID")
        check(self.user_id, "the web client got no user id")
        self.expect_files_served()
        # The client's script runs the console in the main view, signed in with the session
        # (the dashboard's counts appear only then), and fills in the page's placeholders.
        wait_until("the console in the web client",
                   lambda: "APIs: 0" in self.one(".main-view").text, timeout=30)
        shown = self.driver.execute_script(
            "var b = document.body.cloneNode(true);"
            " b.querySelectorAll('script').forEach(s => s.remove()); return b.textContent")
        check("{{" not in shown, "the web client shows raw placeholders")
        check("Log out" in shown and f"{admin.first_name} {admin.last_name}" in shown,
              "the web client's menus are not filled in")
        return cookie["value"]

    def open_section(self, link, shot=None):
        """Clicks a menu link of the console and checks that the section it names is shown
        in full: its heading is the link's text, and it shows what it holds, what the server
        answered, or that it is not built yet; never a raw listing of answers."""
        name = link.text.strip()
        href = link.get_attribute("href")
        route = urllib.parse.urlparse(href).fragment.split("?")[0] or "/"
        link.click()
        view = self.one(".main-view")

        from selenium.common.exceptions import StaleElementReferenceException

        def shown():
            sections = view.find_elements("css selector", ".console-section")
            if len(sections) != 1 or sections[0].get_attribute("data-route") != route:
                return None
            if sections[0].find_elements("css selector", ".console-missing, .console-counts"):
                return sections[0]
            status = sections[0].find_elements("css selector", ".console-status")
            return sections[0] if status and not status[0].text.startswith("Loading") else None

        def settled():
            # The click returns before the page has handled its new address: the section found
            # may be the one before, replaced while it is read. Then it is looked for again.
            try:
                return shown()
            except StaleElementReferenceException:
                return None

        section = wait_until(f"the section of {name!r} ({route})", settled, timeout=30)
        heading = section.find_element("css selector", "h2").text
        check(heading == name, f"the link {name!r} opened a section headed {heading!r}")
        check(not view.find_elements("css selector", "pre"), f"{route}: a raw listing is shown")
        check("GET /api/" not in view.text, f"{route}: a raw listing is shown")
        if shot:
            self.screenshot(shot)
        return section

    def sign_in(self, email, password):
        form = 'form[action="/login"]'
        self.one(form + ' input[name="username"]').send_keys(email)
        self.one(form + ' input[name="password"]').send_keys(password)
        self.one(form + ' button[type="submit"]').click()


# The links of the web client's menu (the administrator sees them all), in its order.
MENU_ROUTES = [
    "/", "/activity-api", "/activity-key", "/endpoint-popularity", "/geo", "/error-listing",
    "/logs", "/uptime", "/uptime/urls", "/users/", "/user-groups/", "/apis", "/keys",
    "/portal/policies", "/certificates", "/webhooks/", "/oib/profiles", "/system/nodes",
    "/realtime-logs", "/portal/configuration", "/portal/catalogue",
    "/portal/requests?approved=false", "/portal/developers", "/portal/pages", "/portal/menus",
    "/portal/css",
]
# What a section shows in the console once `seed_portal` has run: "rows" (a table; the text
# given must be in it), "fields" (one record; the text given must be among its values), "empty"
# (nothing here yet), "gateway" (the server's refusal: no gateway answers behind
# orv_api_config), "not built" (the section says so).
SECTION_SHOWS = {
    "/": ("counts", "Users: 1"),
    "/activity-api": ("empty", None), "/activity-key": ("empty", None),
    "/endpoint-popularity": ("empty", None), "/geo": ("empty", None),
    "/error-listing": ("empty", None), "/logs": ("empty", None), "/uptime": ("empty", None),
    "/uptime/urls": ("empty", None),
    "/users/": ("rows", "ada@example.org"), "/user-groups/": ("rows", "Readers"),
    "/apis": ("empty", None), "/keys": ("gateway", None), "/certificates": ("gateway", None),
    "/webhooks/": ("empty", None), "/system/nodes": ("empty", None),
    "/portal/policies": ("rows", "Gold plan"), "/oib/profiles": ("rows", "Staff directory"),
    "/portal/configuration": ("fields", "portal-admin@example.org"),
    "/portal/catalogue": ("rows", "Weather data"), "/portal/requests": ("rows", "Weather data"),
    "/portal/developers": ("rows", "dev@example.org"), "/portal/pages": ("rows", "Welcome page"),
    "/portal/menus": ("rows", "Home (/portal/)"), "/portal/css": ("fields", "body { color: navy; }"),
}


def access_key(base, session, user_id):
    """The user's access key, as the management API shows it to the user's own session."""
    req = urllib.request.Request(f"{base}/api/users/{user_id}",
                                 headers={"Authorization": session})
    with urllib.request.urlopen(req, timeout=10) as resp:
        key = json.load(resp).get("access_key")
    check(key and key != session, f"the management API shows no access key: {key!r}")
    return key


def api_call(base, method, path, key, body):
    req = urllib.request.Request(base + path, method=method, data=json.dumps(body).encode(),
                                 headers={"Authorization": key,
                                          "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as resp:
            return resp.status
    except urllib.error.HTTPError as e:
        raise Failure(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None


def api_json(base, method, path, key, body=None):
    """The JSON answer of a management-API call that must succeed."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, method=method, data=data,
                                 headers={"Authorization": key,
                                          "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.load(resp)
    except urllib.error.HTTPError as e:
        raise Failure(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None


def seed_portal(base, key, org_id):
    """One of everything the portal sections list, made through the management API."""
    policy = api_json(base, "POST", "/api/portal/policies/", key,
                      {"name": "Gold plan", "rate": 100, "per": 60, "quota_max": -1,
                       "active": True, "access_rights": {}})["Message"]
    catalogue = api_json(base, "GET", "/api/portal/catalogue", key)
    catalogue["apis"] = [{"name": "Weather data", "short_description": "Forecasts",
                          "policy_id": policy, "show": True, "version": "v2"}]
    api_json(base, "PUT", "/api/portal/catalogue", key, catalogue)
    settings = api_json(base, "GET", "/api/portal/configuration", key)
    settings["email"] = "portal-admin@example.org"
    api_json(base, "PUT", "/api/portal/configuration", key, settings)
    developer = api_json(base, "POST", "/api/portal/developers", key,
                         {"email": "dev@example.org", "password": "Developer 42",
                          "org_id": org_id})["Message"]
    api_json(base, "POST", "/api/portal/requests", key,
             {"by_user": developer, "apply_policies": [policy], "version": "v2", "approved": False,
              "org_id": org_id})
    api_json(base, "POST", "/api/portal/pages", key,
             {"title": "Welcome page", "slug": "welcome", "org_id": org_id})
    api_json(base, "POST", "/api/portal/menus", key,
             {"org_id": org_id, "menus": {"Main": [{"title": "Home", "url": "/portal/"}]}})
    api_json(base, "POST", "/api/portal/css", key,
             {"org_id": org_id, "page_css": "body { color: navy; }", "email_css": ""})
    api_json(base, "POST", "/api/oib/profiles", key,
             {"Name": "Staff directory", "ActionType": "GenerateOrLoginUserProfile",
              "Type": "passthrough", "ProviderName": "ADProvider"})


def expect_console_with_key(pages, base, admin, key):
    # Something to list: a user group, made through the management API with the key, and one
    # of each thing the portal's sections show.
    check(api_call(base, "POST", "/api/usergroups/", key, {"name": "Readers"}) == 200,
          "the user group was not created")
    org_id = api_json(base, "GET", f"/api/users/{pages.user_id}", key)["org_id"]
    seed_portal(base, key, org_id)

    pages.open("/console.html")
    form = "form.console-sign-in "
    wait_until("the console's sign-in form", lambda: pages.all(form + 'input[name="token"]'))
    check(pages.driver.get_cookie("authorisation") is None, "the console has a session cookie")
    pages.screenshot("console-sign-in")

    # A key the server does not know is refused with the server's word for it.
    pages.one(form + 'input[name="token"]').send_keys("not-a-key")
    pages.one(form + 'button[type="submit"]').click()
    wait_until("the refused key", lambda: "Not authorised" in pages.text())
    check(not pages.all(".sidebar"), "a refused key opened the console")
    pages.screenshot("console-key-refused")

    pages.one(form + 'input[name="token"]').send_keys(key)
    pages.one(form + 'button[type="submit"]').click()
    wait_until("the console's menu", lambda: pages.all("#console .sidebar a"))
    check("Could not retrieve current user detail" not in pages.text(),
          "the console still checks the key with the session-only route")
    links = pages.all("#console .sidebar a")
    routes = [urllib.parse.urlparse(a.get_attribute("href")).fragment for a in links]
    check(routes == MENU_ROUTES, f"the console's menu: {routes}")
    for link, route in zip(links, routes):
        slug = route.strip("/").split("?")[0].replace("/", "-") or "dashboard"
        section = pages.open_section(link, shot=f"console-{slug}")
        shows, text = SECTION_SHOWS.get(route.split("?")[0], ("not built", None))
        body = section.text
        if shows == "not built":
            check("is not built yet" in body, f"{route}: does not say it is not built: {body!r}")
        elif shows == "gateway":
            status = section.find_element("css selector", ".console-status")
            check("error" in status.get_attribute("class") and "orv_api_config" in body,
                  f"{route}: the gateway's absence is not explained: {body!r}")
        elif shows == "empty":
            check("Nothing here yet." in body, f"{route}: not shown as empty: {body!r}")
        elif shows == "counts":
            wait_until(f"{route}: the counts", lambda: text in section.text)
        elif shows == "fields":
            values = [d.text for d in section.find_elements("css selector", ".console-fields dd")]
            check(text in values, f"{route}: {text!r} is not among the values {values}")
        else:
            cells = [c.text for c in section.find_elements("css selector", ".console-table td")]
            check(text in cells, f"{route}: {text!r} is not among the rows {cells}")

    # Another user's profile shows no access key, not even a hidden one.
    api_json(base, "POST", "/api/users", key,
             {"first_name": "Grace", "last_name": "Hopper", "email_address": "grace@example.org",
              "password": "Compiler 42", "active": True, "user_permissions": {"apis": "read"}})
    other = next(u["id"] for u in api_json(base, "GET", "/api/users/", key)["users"]
                 if u["email_address"] == "grace@example.org")
    pages.driver.execute_script("location.hash = arguments[0]", "#/users/" + other)
    section = wait_until("another user's profile",
                         lambda: "grace@example.org" in pages.one("#console .main-view").text
                         and pages.one("#console .main-view"))
    labels = [d.text for d in section.find_elements("css selector", ".console-fields dt")]
    check("Your access key" not in labels and "<hidden>" not in section.text,
          f"another user's profile shows an access key: {section.text!r}")
    pages.driver.execute_script("location.hash = arguments[0]", "#/users/" + pages.user_id)
    wait_until("the key owner's own profile",
               lambda: pages.all("#console .console-access-key")
               and pages.one("#console .console-access-key").text == key)

    # Signing out of the console forgets the key.
    pages.one("a.console-sign-out").click()
    wait_until("the console's sign-in form again", lambda: pages.all(form + 'input[name="token"]'))
    pages.open("/console.html")
    wait_until("the console's sign-in form after a reload",
               lambda: pages.all(form + 'input[name="token"]'))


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
        # Each link of the shell's menu opens its own section in the main view.
        shell_links = pages.all(".sidebar a")
        routes = {urllib.parse.urlparse(a.get_attribute("href")).fragment for a in shell_links}
        check(routes == set(MENU_ROUTES), f"the administrator's menu: {sorted(routes)}")
        for link in shell_links:
            pages.open_section(link)
        # The user menu's profile link shows the signed-in user.
        driver.execute_script("location.hash = arguments[0]", "#/users/" + pages.user_id)
        profile = wait_until("the profile section", lambda: admin.email in pages.one(".main-view").text)
        # Its owner finds the access key there, the one the management API uses.
        shown_key = pages.one(".main-view .console-access-key").text
        check(shown_key == access_key(base, session, pages.user_id),
              f"the profile shows the access key {shown_key!r}")
        pages.screenshot("web-client-profile")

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
        second = pages.expect_shell(admin)
        check(second != session, "the new sign-in reused the ended session")
        pages.screenshot("web-client")
        key = access_key(base, second, pages.user_id)

        pages.open("/logout")
        pages.expect_login_page("/?logout=true")
        pages.screenshot("logged-out-again")

        # The console's own page signs in with an access key, not only with a session.
        expect_console_with_key(pages, base, admin, key)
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
