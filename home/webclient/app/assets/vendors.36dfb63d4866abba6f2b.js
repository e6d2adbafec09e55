// Helpers the web client's scripts share: building elements and calling the management API.
var Orv = (function () {
  "use strict";

  // A new element with the given attributes; strings among the children become text.
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    (children || []).forEach(function (c) {
      node.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    });
    return node;
  }

  // GET path with an access key (or only the session cookie when token is empty); resolves to
  // the status and the body, parsed when it is JSON.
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

  return { el: el, request: request };
})();
