// A small console for the management API. It signs in with a user's access key (or the session
// of the dashboard's login page) and shows one section per link of the menu, chosen by the
// address's "#/..." part. On the dashboard's shell page it runs in the main view under the
// page's own menu and fills in the page's text placeholders; on its own page (console.html) it
// draws the same menu itself.
(function () {
  "use strict";

  var el = Orv.el;
  var request = Orv.request;
  var tokenKey = "orv-console-token";
  // Any signed-in user may read the language texts: the route checks the token (401 for a key
  // or session that is not known) and no right, so it tells whether a key signs in.
  var lang = (window.DEFAULTLANG || "en").replace(/[^a-z]/gi, "") || "en";
  var languagePath = "/api/language?lang=" + lang;

  // Dates of the analytics routes: the last 30 days, as day/month/year/day/month/year.
  function lastThirtyDays() {
    var end = new Date();
    var start = new Date(end.getTime() - 29 * 24 * 3600 * 1000);
    function part(d) { return d.getDate() + "/" + (d.getMonth() + 1) + "/" + d.getFullYear(); }
    return part(start) + "/" + part(end);
  }

  function notBuilt(what) {
    return "This section is not built yet: the server has no API for " + what + ".";
  }
  // The portal's menus come as one record of menus by name: a row per menu.
  function menuRows(body) {
    var menus = body && typeof body.menus === "object" && body.menus ? body.menus : {};
    return Object.keys(menus).sort().map(function (name) {
      return { name: name, items: (menus[name] || []).map(function (item) {
        return item.title + " (" + item.url + ")";
      }).join(", ") };
    });
  }
  var gatewayNote = "Keys, OAuth clients and certificates are kept by the gateway node whose " +
      "control API the setting orv_api_config names; without a gateway there this list cannot " +
      "be read.";

  // One entry per link of the menu, in the menu's order. `get` names the management-API
  // route a section reads (a function of the route's parameter for those that take one),
  // `list` the member of the answer that holds its rows (or `rows`, a function of the answer
  // that makes them), `columns` what each row shows ([heading, dotted path]); `fields` what a
  // section of one record shows instead; `absent` what a 404 means (nothing saved yet);
  // `missing` says why a section has nothing to read.
  var analyticsRow = [["Hits", "hits"], ["Success", "success"], ["Errors", "error"],
                      ["Latency (ms)", "latency"], ["Last hit", "last_hit"]];
  var menu = [
    { group: null, items: [
      { route: "/", key: "NAV_DASHBOARD", title: "Dashboard", overview: true }
    ] },
    { group: "NAV_USAGE_DATA", title: "Usage data", items: [
      { route: "/activity-api", key: "NAV_ACTIVITY_BY_API", title: "Activity by API",
        get: function () { return "/api/usage/apis/" + lastThirtyDays(); }, list: "data",
        columns: [["API", "id.api_name"], ["API id", "id.api_id"]].concat(analyticsRow) },
      { route: "/activity-key", key: "NAV_ACTIVITY_BY_KEY", title: "Activity by key",
        get: function () { return "/api/activity/keys/" + lastThirtyDays(); }, list: "data",
        columns: [["Key", "id.key"], ["Alias", "id.alias"]].concat(analyticsRow) },
      { route: "/endpoint-popularity", key: "NAV_ACTIVITY_BY_POP", title: "Endpoint popularity",
        get: function () { return "/api/activity/endpoints/" + lastThirtyDays(); }, list: "data",
        columns: [["API", "id.api_name"], ["Path", "id.path"]].concat(analyticsRow) },
      { route: "/geo", key: "NAV_ACTIVITY_BY_GEO", title: "Activity by location",
        get: function () { return "/api/activity/country/" + lastThirtyDays(); }, list: "data",
        columns: [["Country", "id.iso_country"]].concat(analyticsRow) },
      { route: "/error-listing", key: "NAV_ACTIVITY_BY_ERR", title: "Errors",
        get: function () { return "/api/errors/category/" + lastThirtyDays(); }, list: "data",
        columns: [["Status", "id.code"], ["Errors", "error"], ["Hits", "hits"],
                  ["Last hit", "last_hit"]] },
      { route: "/logs", key: "NAV_LOG", title: "Log browser",
        get: function () { return "/api/logs?p=1"; }, list: "data",
        columns: [["Time", "TimeStamp"], ["Method", "Method"], ["Path", "Path"],
                  ["Status", "ResponseCode"], ["API", "APIName"], ["Key", "APIKey"]] }
    ] },
    { group: "NAV_UPTIME", title: "Uptime tests", items: [
      { route: "/uptime", key: "NAV_SERVICE_UPTIME", title: "Activity overview",
        get: function () { return "/api/uptime/count/" + lastThirtyDays(); }, list: "data",
        columns: [["Day", "id.day"], ["Month", "id.month"], ["Year", "id.year"],
                  ["Checks", "hits"], ["Up", "success"], ["Down", "error"]] },
      { route: "/uptime/urls", key: "NAV_UPTIME_TARGETS", title: "Uptime targets",
        get: function () { return "/api/uptime/grouptarget/" + lastThirtyDays(); },
        list: "data", columns: [["Target", "id.url"], ["Checks", "hits"], ["Up", "success"],
                                ["Down", "error"], ["Latency (ms)", "latency"]] }
    ] },
    { group: "NAV_SYSTEM_MGMT", title: "System management", items: [
      { route: "/users/", key: "NAV_USERS", title: "Users", get: "/api/users/", list: "users",
        columns: [["First name", "first_name"], ["Last name", "last_name"],
                  ["E-mail address", "email_address"], ["Active", "active"], ["Id", "id"]] },
      { route: "/user-groups/", key: "NAV_USER_GROUPS", title: "User groups",
        get: "/api/usergroups/", list: "groups",
        columns: [["Name", "name"], ["Description", "description"], ["Active", "active"],
                  ["Id", "id"]] },
      { route: "/apis", key: "NAV_APIS", title: "APIs", get: "/api/apis/", list: "apis",
        columns: [["Name", "api_definition.name"], ["Listen path", "api_definition.proxy.listen_path"],
                  ["Target", "api_definition.proxy.target_url"], ["Active", "api_definition.active"],
                  ["API id", "api_definition.api_id"]] },
      { route: "/keys", key: "NAV_KEYS", title: "Keys", get: "/api/keys/detailed/",
        list: "keys", columns: [["Key", "key_id"], ["Alias", "data.alias"]], note: gatewayNote },
      { route: "/portal/policies", key: "NAV_POLICIES", title: "Policies",
        get: "/api/portal/policies", list: "Data",
        columns: [["Name", "name"], ["Active", "active"], ["Rate", "rate"], ["Per (s)", "per"],
                  ["Quota", "quota_max"], ["Id", "_id"]] },
      { route: "/certificates", key: "NAV_CERTIFICATES", title: "Certificates",
        get: "/api/certs", list: "certs", columns: [["Certificate id", ""]], note: gatewayNote },
      { route: "/webhooks/", key: "NAV_WEBHOOKS", title: "Webhooks", get: "/api/hooks/",
        list: "hooks", columns: [["Name", "name"], ["Method", "method"],
                                 ["Target", "target_path"], ["Id", "id"]] },
      { route: "/oib/profiles", key: "NAV_IDM", title: "Identity management",
        get: "/api/oib/profiles", list: "Data",
        columns: [["Name", "Name"], ["Action", "ActionType"], ["Provider", "ProviderName"],
                  ["Type", "Type"], ["Id", "ID"]] },
      { route: "/system/nodes", key: "NAV_NODES", title: "Gateway nodes",
        get: "/api/system/nodes", list: "data.nodes",
        columns: [["Host name", "hostname"], ["Node id", "id"]] },
      { route: "/realtime-logs", key: "REALTIME", title: "Live logs",
        missing: notBuilt("live logs") }
    ] },
    { group: "NAV_PORTAL_MGMT", title: "Portal management", items: [
      { route: "/portal/configuration", key: "NAV_SETTINGS", title: "Settings",
        get: "/api/portal/configuration",
        fields: [["Key requests need approval", "require_key_approval"],
                 ["Sign-up disabled", "disable_signup"], ["Sign-in disabled", "disable_login"],
                 ["Redirect on key request", "redirect_on_key_request"],
                 ["Redirect to", "redirect_to"], ["Notification address", "email"],
                 ["Id", "id"]] },
      { route: "/portal/catalogue", key: "NAV_CAT", title: "Catalogue",
        get: "/api/portal/catalogue", list: "apis",
        columns: [["Name", "name"], ["Description", "short_description"],
                  ["Policy", "policy_id"], ["Shown", "show"], ["Version", "version"],
                  ["Authentication", "auth_type"]] },
      { route: "/portal/requests", key: "NAV_KEY_REQUESTS", title: "Key requests",
        query: "?approved=false", get: "/api/portal/requests?approved=false", list: "Data",
        columns: [["API", "catalogue_entry.name"], ["Developer", "by_user"],
                  ["Policies", "apply_policies"],
                  ["Approved", "approved"], ["Requested", "date_created"], ["Id", "id"]] },
      { route: "/portal/developers", key: "NAV_DEVS", title: "Developers",
        get: "/api/portal/developers", list: "Data",
        columns: [["E-mail address", "email"], ["Signed up", "date_created"],
                  ["Inactive", "inactive"], ["Id", "id"]] },
      { route: "/portal/pages", key: "NAV_PAGES", title: "Pages", get: "/api/portal/pages",
        list: "Data", columns: [["Title", "title"], ["Slug", "slug"],
                                ["Template", "template_name"], ["Home page", "is_homepage"],
                                ["Id", "id"]] },
      { route: "/portal/menus", key: "NAV_MENUS", title: "Menus", get: "/api/portal/menus",
        rows: menuRows, columns: [["Menu", "name"], ["Items", "items"]],
        absent: "No menus saved yet." },
      { route: "/portal/css", key: "NAV_CSS", title: "Portal CSS", get: "/api/portal/css",
        fields: [["Page CSS", "page_css"], ["E-mail CSS", "email_css"]],
        absent: "No portal CSS saved yet." }
    ] }
  ];
  // The profile link of the shell's user menu: one user, by id. The access key (for the
  // management API's "Authorization" header and this console's key sign-in) is shown to its
  // owner alone: the server sends anyone else "<hidden>", and the row is then left out, as it
  // is for a user whose key is revoked (an empty one). A field's third member marks it as one
  // shown only when the answer holds a value.
  var hiddenValue = "<hidden>";
  var profile = { route: "/users/:id", key: "EditProfile", title: "Profile",
                  get: function (id) { return "/api/users/" + encodeURIComponent(id); },
                  fields: [["First name", "first_name"], ["Last name", "last_name"],
                           ["E-mail address", "email_address"], ["Active", "active"],
                           ["Organisation id", "org_id"], ["Id", "id"],
                           ["Your access key", "access_key", "own"]] };

  var texts = {};
  function say(key, fallback) { return texts[key] || fallback; }

  // The section an address's "#/..." part names (the query after "?" ignored), and the
  // parameter of a parameterised route.
  function sectionFor(hash) {
    var route = (hash || "").replace(/^#/, "").split("?")[0] || "/";
    var found = null;
    menu.forEach(function (g) {
      g.items.forEach(function (s) { if (s.route === route) found = s; });
    });
    if (found) return { section: found };
    var user = /^\/users\/([^/]+)$/.exec(route);
    if (user) return { section: profile, param: decodeURIComponent(user[1]) };
    return { section: null, route: route };
  }

  function valueAt(row, path) {
    if (!path) return row;
    return path.split(".").reduce(function (v, k) {
      return v !== null && v !== undefined && typeof v === "object" ? v[k] : undefined;
    }, row);
  }
  function shown(v) {
    if (v === null || v === undefined) return "";
    if (typeof v === "object") return JSON.stringify(v);
    return String(v);
  }

  // The rows of an answer: the member `list` names (a dotted path), or the answer itself when
  // it is a list; none when the answer has no such member.
  function rowsOf(body, list) {
    if (Array.isArray(body)) return body;
    var parent = valueAt(body, list.split(".").slice(0, -1).join("."));
    var last = list.split(".").pop();
    if (parent && typeof parent === "object" && last in parent) return parent[last] || [];
    return null;
  }

  // The pages of a paged answer ("pages", or "Pages" in the portal's lists).
  function pageCount(body) {
    return body && typeof body === "object" ? body.pages || body.Pages || 0 : 0;
  }

  function table(columns, rows) {
    var head = el("tr", {}, columns.map(function (c) { return el("th", {}, [c[0]]); }));
    var body = rows.map(function (row) {
      return el("tr", {}, columns.map(function (c) { return el("td", {}, [shown(valueAt(row, c[1]))]); }));
    });
    return el("table", { class: "console-table" }, [el("thead", {}, [head]), el("tbody", {}, body)]);
  }

  function failure(r) {
    var message = r.body && typeof r.body === "object" && r.body.Message;
    return "The server answered " + r.status + (message ? ": " + message :
        (typeof r.body === "string" && r.body ? ": " + r.body.trim() : ""));
  }

  function sectionFrame(section, title) {
    var frame = el("section", { class: "console-section", "data-route": section.route }, [
      el("h2", {}, [title])
    ]);
    return frame;
  }

  function showList(frame, section, token, param) {
    var path = typeof section.get === "function" ? section.get(param) : section.get;
    var status = el("p", { class: "console-status" }, ["Loading " + path + " ..."]);
    frame.appendChild(status);
    request(path, token).then(function (r) {
      if (r.status === 404 && section.absent) {
        status.textContent = section.absent;
        return;
      }
      if (r.status >= 400) {
        status.textContent = failure(r);
        status.className = "console-status error";
        if (section.note) frame.appendChild(el("p", { class: "console-note" }, [section.note]));
        return;
      }
      if (section.fields) {
        status.textContent = "";
        var fields = section.fields.filter(function (f) {
          var v = valueAt(r.body, f[1]);
          return !f[2] || (v !== undefined && v !== null && v !== "" && v !== hiddenValue);
        });
        frame.appendChild(el("dl", { class: "console-fields" }, [].concat.apply([],
            fields.map(function (f) {
              return [el("dt", {}, [f[0]]),
                      el("dd", f[2] ? { class: "console-" + f[1].replace(/_/g, "-") } : {},
                         [shown(valueAt(r.body, f[1]))])];
            }))));
        return;
      }
      var rows = section.rows ? section.rows(r.body) : rowsOf(r.body, section.list);
      if (rows === null) {
        status.textContent = "The answer holds no list.";
        status.className = "console-status error";
        return;
      }
      var pages = pageCount(r.body) > 1 ? " (page 1 of " + pageCount(r.body) + ")" : "";
      status.textContent = rows.length ? rows.length + " shown" + pages : "Nothing here yet.";
      if (rows.length) frame.appendChild(table(section.columns, rows));
    }, function (err) {
      status.textContent = "GET " + path + " failed: " + err;
      status.className = "console-status error";
    });
  }

  // The dashboard: how many of each thing the management API holds (first page).
  function showOverview(frame, token) {
    var counts = el("ul", { class: "console-counts" }, []);
    frame.appendChild(counts);
    menu.forEach(function (g) {
      g.items.forEach(function (s) {
        if (typeof s.get !== "string" || !s.list) return;
        var item = el("li", {}, [say(s.key, s.title) + ": ..."]);
        counts.appendChild(item);
        request(s.get, token).then(function (r) {
          var rows = r.status < 400 ? rowsOf(r.body, s.list) : null;
          var pages = pageCount(r.body) > 1 ? "+" : "";
          item.textContent = say(s.key, s.title) + ": " +
              (rows ? rows.length + pages : "not available. " + failure(r));
          if (!rows) item.className = "error";
        });
      });
    });
  }

  function showSection(view, token) {
    var found = sectionFor(location.hash);
    view.innerHTML = "";
    var section = found.section;
    if (!section) {
      var frame = el("section", { class: "console-section", "data-route": found.route }, [
        el("h2", {}, ["Not found"]),
        el("p", { class: "console-missing" }, ["This console has no section at #" + found.route + "."])
      ]);
      view.appendChild(frame);
      return;
    }
    var title = say(section.key, section.title);
    var frame2 = sectionFrame(section, title);
    view.appendChild(frame2);
    if (section.missing) {
      frame2.appendChild(el("p", { class: "console-missing" }, [section.missing]));
    } else if (section.overview) {
      showOverview(frame2, token);
    } else {
      showList(frame2, section, token, found.param);
    }
    document.querySelectorAll("a.console-active").forEach(function (a) {
      a.classList.remove("console-active");
    });
    document.querySelectorAll('a[href$="#' + section.route + (section.query || "") + '"]').forEach(
        function (a) { a.classList.add("console-active"); });
  }

  // The menu of the console's own page: the same links as the shell's.
  function sideMenu() {
    var list = el("ul", { class: "nav sidebar-nav" }, []);
    menu.forEach(function (g) {
      var links = g.items.map(function (s) {
        return el("li", {}, [el("a", { href: "#" + s.route + (s.query || "") }, [say(s.key, s.title)])]);
      });
      if (!g.group) {
        links.forEach(function (l) { list.appendChild(l); });
        return;
      }
      list.appendChild(el("li", { class: "nav-group" }, [say(g.group, g.title), el("ul", {}, links)]));
    });
    return el("div", { class: "sidebar" }, [list]);
  }

  function fillPlaceholders(root) {
    var user = {
      "userData.firstName": window.UserFirstName,
      "userData.lastName": window.UserLastName,
      "userData.organisationName": window.OrgName
    };
    function text(expr) {
      var key = /^'(\w+)'\s*\|\s*translate$/.exec(expr);
      if (key) return texts[key[1]] || key[1];
      return user[expr] || "";
    }
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue.indexOf("{{") < 0 || node.parentNode.nodeName === "SCRIPT" ||
          root.contains(node)) continue;
      node.nodeValue = node.nodeValue.replace(/\{\{\s*(.*?)\s*\}\}/g, function (m, expr) {
        return text(expr);
      });
    }
  }

  // The language texts, once a token (or the session cookie) is known to sign in: null when
  // the server refuses it, with the answer.
  function checkSignIn(token) {
    return request(languagePath, token).then(function (r) {
      if (r.status === 401 || r.status === 403) return { ok: false, answer: r };
      // Signed in; without a language file (404) the console's own English texts stand.
      if (r.status === 200 && r.body && typeof r.body === "object") texts = r.body;
      return { ok: true };
    });
  }

  var page = document.getElementById("console");
  if (!page) {
    // The shell page: its own menu links to the sections; the session cookie signs in. Its
    // variables are set by a script after this one.
    var view = document.querySelector(".main-view");
    document.addEventListener("DOMContentLoaded", function () {
      checkSignIn("").then(function (signed) {
        fillPlaceholders(view);
        if (signed.ok) {
          showSection(view, "");
          window.addEventListener("hashchange", function () { showSection(view, ""); });
        } else {
          view.textContent = failure(signed.answer);
        }
      }, function (err) {
        fillPlaceholders(view);
        view.textContent = "The management API could not be reached: " + err;
      });
    });
    return;
  }

  function showConsole(token) {
    page.innerHTML = "";
    var signOut = el("a", { href: "#", class: "console-sign-out" }, ["Sign out"]);
    signOut.addEventListener("click", function (e) {
      e.preventDefault();
      sessionStorage.removeItem(tokenKey);
      location.hash = "";
      showSignIn("");
    });
    var bar = el("nav", { class: "navbar" }, [el("div", { class: "container-fluid" }, [
      el("a", { class: "navbar-brand", href: "#/" }, ["Orv Dashboard"]), signOut
    ])]);
    var view = el("div", { class: "main-view" }, []);
    page.appendChild(bar);
    page.appendChild(sideMenu());
    page.appendChild(view);
    showSection(view, token);
    window.onhashchange = function () { showSection(view, token); };
  }

  function showSignIn(message) {
    window.onhashchange = null;
    page.innerHTML = "";
    var input = el("input", { name: "token", type: "password", autocomplete: "off" }, []);
    var form = el("form", { class: "console-sign-in" }, [
      el("h1", {}, ["Orv Dashboard"]),
      el("p", {}, ["Sign in with your access key, or through the ",
                   el("a", { href: "/" }, ["login page"]), "."]),
      el("label", {}, ["Access key", input]),
      el("button", { type: "submit" }, ["Sign in"]),
      el("p", { class: "error" }, [message || ""])
    ]);
    form.addEventListener("submit", function (e) {
      e.preventDefault();
      var token = input.value.trim();
      if (!token) return showSignIn("Enter your access key.");
      checkSignIn(token).then(function (signed) {
        if (signed.ok) {
          sessionStorage.setItem(tokenKey, token);
          showConsole(token);
        } else {
          showSignIn("Sign-in refused. " + failure(signed.answer));
        }
      }, function (err) { showSignIn("Sign-in failed: " + err); });
    });
    page.appendChild(el("main", { class: "card" }, [form]));
  }

  // A key kept from an earlier sign-in in this tab, or a session cookie from the login page.
  var saved = sessionStorage.getItem(tokenKey) || "";
  checkSignIn(saved).then(function (signed) {
    if (signed.ok) showConsole(saved); else showSignIn("");
  }, function () { showSignIn(""); });
})();
