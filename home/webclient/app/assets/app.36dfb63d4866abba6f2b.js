// A small console for the management API: signs in with a user's access key (or the session
// of the dashboard's login page) and shows what each area of the API holds. On the dashboard's
// shell page it runs in the main view and fills in the page's text placeholders.
(function () {
  "use strict";

  var sections = [
    { title: "APIs", path: "/api/apis/" },
    { title: "Policies", path: "/api/portal/policies" },
    { title: "Keys", path: "/api/keys/detailed/" },
    { title: "Certificates", path: "/api/certs" },
    { title: "Web hooks", path: "/api/hooks/" },
    { title: "Users", path: "/api/users/" },
    { title: "User groups", path: "/api/usergroups/" },
    { title: "Portal developers", path: "/api/portal/developers" },
    { title: "Portal catalogue", path: "/api/portal/catalogue" },
    { title: "Gateway nodes", path: "/api/system/nodes" }
  ];

  var el = Orv.el;
  var request = Orv.request;
  var tokenKey = "orv-console-token";
  // On its own page the console has a #console element; on the dashboard's shell page it
  // fills the main view under the page's own navigation.
  var root = document.getElementById("console");
  var inShell = !root;
  if (inShell) root = document.querySelector(".main-view");

  function summary(body) {
    if (Array.isArray(body)) return body.length + " entries";
    if (body && typeof body === "object") {
      var lists = Object.keys(body).filter(function (k) { return Array.isArray(body[k]); });
      if (lists.length) return lists.map(function (k) { return body[k].length + " " + k; }).join(", ");
      if (body.Message) return body.Message;
    }
    return "";
  }

  function showSections(token) {
    root.innerHTML = "";
    if (!inShell) {
      var signOut = el("a", { href: "#" }, ["Sign out"]);
      signOut.addEventListener("click", function (e) {
        e.preventDefault();
        sessionStorage.removeItem(tokenKey);
        showSignIn("");
      });
      root.appendChild(el("nav", { class: "nav" }, [el("a", { href: "/" }, ["Orv Dashboard"]), signOut]));
    }
    var list = el("div", { class: "sections" }, []);
    root.appendChild(list);
    sections.forEach(function (s) {
      var status = el("p", {}, ["Loading " + s.path + " ..."]);
      var pre = el("pre", {}, []);
      list.appendChild(el("section", { class: "section" }, [el("h2", {}, [s.title]), status, pre]));
      request(s.path, token).then(function (r) {
        status.textContent = "GET " + s.path + " - " + r.status + " " + summary(r.body);
        if (r.status >= 400) status.className = "error";
        pre.textContent = typeof r.body === "string" ? r.body : JSON.stringify(r.body, null, 2);
      }, function (err) {
        status.textContent = "GET " + s.path + " failed: " + err;
        status.className = "error";
      });
    });
  }

  function showSignIn(message) {
    root.innerHTML = "";
    var input = el("input", { name: "token", type: "password", autocomplete: "off" }, []);
    var form = el("form", {}, [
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
      request("/api/users/me/", token).then(function (r) {
        if (r.status === 200) {
          sessionStorage.setItem(tokenKey, token);
          showSections(token);
        } else {
          showSignIn((r.body && r.body.Message) || ("Sign-in failed (" + r.status + ")"));
        }
      });
    });
    root.appendChild(el("main", { class: "card" }, [form]));
  }

  // The shell page's {{ 'KEY' | translate }} and {{ userData.* }} placeholders, in English.
  var texts = {
    MODAL_PORTALCNAME_TITLE: "Portal domain",
    MODAL_PORTALCNAME_HELP: "The domain name your developer portal is served on.",
    MODAL_LABEL_PORTALCNAME_SUB: "Domain",
    BUTTON_GENERAL_CANCEL: "Cancel",
    BUTTON_PORTALCNAME_SET: "Set domain",
    NAV_DASH_VERSION: "Dashboard",
    NAV_DEV_PORTAL_LINK: "Developer portal",
    NAV_OPEN_PORTAL_LINK: "Open your portal",
    NAV_SET_DOMAIN: "Set your portal domain",
    NAV_HELP: "Help",
    NAV_COMMUNITY: "Community forum",
    NAV_KNOWLEDGE: "Knowledge base",
    NAV_SUPPORT: "Support",
    NAV_MULTI_ORG_SWITCH: "Switch organisation",
    EditProfile: "Edit profile",
    ManageAccount: "Manage account",
    NAV_LOGOUT: "Log out",
    NAV_DASHBOARD: "Dashboard",
    NAV_USAGE_DATA: "Usage data",
    NAV_ACTIVITY_BY_API: "Activity by API",
    NAV_ACTIVITY_BY_KEY: "Activity by key",
    NAV_ACTIVITY_BY_POP: "Endpoint popularity",
    NAV_ACTIVITY_BY_GEO: "Activity by location",
    NAV_ACTIVITY_BY_ERR: "Errors",
    NAV_LOG: "Log browser",
    NAV_UPTIME: "Uptime tests",
    NAV_SERVICE_UPTIME: "Activity overview",
    NAV_UPTIME_TARGETS: "Uptime targets",
    NAV_SYSTEM_MGMT: "System management",
    NAV_USERS: "Users",
    NAV_USER_GROUPS: "User groups",
    NAV_APIS: "APIs",
    NAV_KEYS: "Keys",
    NAV_POLICIES: "Policies",
    NAV_CERTIFICATES: "Certificates",
    NAV_WEBHOOKS: "Webhooks",
    NAV_IDM: "Identity management",
    NAV_NODES: "Gateway nodes",
    REALTIME: "Live logs",
    NAV_PORTAL_MGMT: "Portal management",
    NAV_SETTINGS: "Settings",
    NAV_CAT: "Catalogue",
    NAV_KEY_REQUESTS: "Key requests",
    NAV_DEVS: "Developers",
    NAV_PAGES: "Pages",
    NAV_MENUS: "Menus",
    NAV_CSS: "Portal CSS"
  };

  function fillPlaceholders() {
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

  // The shell page's own variables are set by a script after this one.
  if (inShell) document.addEventListener("DOMContentLoaded", fillPlaceholders);

  // A session cookie from the login page signs in as well.
  var saved = sessionStorage.getItem(tokenKey) || "";
  request("/api/users/me/", saved).then(function (r) {
    if (r.status === 200) showSections(saved); else showSignIn("");
  }, function () { showSignIn(""); });
})();
