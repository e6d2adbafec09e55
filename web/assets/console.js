// A small console for the management API: signs in with a user's access key (or the session
// of the dashboard's login page) and shows what each area of the API holds.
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

  var root = document.getElementById("console");
  var tokenKey = "orv-console-token";

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    (children || []).forEach(function (c) {
      node.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    });
    return node;
  }

  function request(path, token) {
    var headers = { "Accept": "application/json" };
    if (token) headers.Authorization = token;
    return fetch(path, { headers: headers, credentials: "same-origin" }).then(function (res) {
      return res.text().then(function (text) {
        var body;
        try { body = JSON.parse(text); } catch (e) { body = text; }
        return { status: res.status, body: body };
      });
    });
  }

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
    var signOut = el("a", { href: "#" }, ["Sign out"]);
    signOut.addEventListener("click", function (e) {
      e.preventDefault();
      sessionStorage.removeItem(tokenKey);
      showSignIn("");
    });
    root.appendChild(el("nav", { class: "nav" }, [el("a", { href: "/" }, ["Orv Dashboard"]), signOut]));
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

  // A session cookie from the login page signs in as well.
  var saved = sessionStorage.getItem(tokenKey) || "";
  request("/api/users/me/", saved).then(function (r) {
    if (r.status === 200) showSections(saved); else showSignIn("");
  }, function () { showSignIn(""); });
})();
