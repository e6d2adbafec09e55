/*
 * Produces the playground's page, style sheet, script and images as in-memory files with their
 * paths and content types. The endpoint is checked first, then escaped into a data attribute of
 * the page, from which the script reads it in the browser. That keeps the style sheet and script
 * constant text: only the page and the file paths depend on the arguments.
 */
#include "platform/graphql/playground.hpp"

#include <fmt/format.h>

#include "platform/graphql/invalid_input.hpp"

namespace orv::platform::graphql {
namespace {

constexpr unsigned char kFavicon[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x78, 0xc8, 0x30, 0xe3, 0x3f, 0x00, 0x05, 0xb8, 0x02, 0x79, 0x41, 0xb7, 0x14, 0x84, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
constexpr unsigned char kLogo[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x10, 0xd7, 0xf6, 0xfd, 0x0f, 0x00, 0x02, 0x7b, 0x01, 0x8f, 0x0e, 0x61, 0x67, 0x64, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

constexpr std::string_view kStyle = R"css(body { font-family: sans-serif; margin: 0; background: #f6f7f9; }
header { display: flex; align-items: center; gap: 8px; padding: 8px 16px; background: #172b4d; color: #fff; }
header img { width: 24px; height: 24px; }
main { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; padding: 12px 16px; }
textarea, pre { width: 100%; box-sizing: border-box; font-family: monospace; font-size: 13px; }
textarea { height: 40vh; }
pre { min-height: 80vh; background: #fff; border: 1px solid #ccd; padding: 8px; overflow: auto; margin: 0; }
button { margin-top: 8px; padding: 6px 18px; }
)css";

// Runs in the browser on each click of Run. Blank variables are sent as an empty object, while
// text that is not JSON shows the parse error and sends nothing; operationName is left out when
// blank. Without a csrf-token meta tag the X-CSRF-Token header is empty. An answer that is not
// JSON is shown as status and raw text. Output goes through textContent, so markup in an answer is
// displayed, not interpreted. The element ids and data-endpoint must match the page template
// below.
constexpr std::string_view kScript = R"js((function () {
  var endpoint = document.body.getAttribute('data-endpoint');
  function csrfToken() {
    var meta = document.querySelector('meta[name="csrf-token"]');
    return meta ? meta.getAttribute('content') : '';
  }
  document.getElementById('run').addEventListener('click', function () {
    var out = document.getElementById('result');
    var variables = {};
    var text = document.getElementById('variables').value.trim();
    if (text) {
      try { variables = JSON.parse(text); } catch (e) { out.textContent = 'Variables: ' + e.message; return; }
    }
    var body = { query: document.getElementById('query').value, variables: variables };
    var name = document.getElementById('operation').value.trim();
    if (name) body.operationName = name;
    fetch(endpoint, {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrfToken() },
      body: JSON.stringify(body)
    }).then(function (res) {
      return res.text().then(function (t) {
        try { out.textContent = JSON.stringify(JSON.parse(t), null, 2); }
        catch (e) { out.textContent = res.status + ' ' + res.statusText + (t ? '\n' + t : ''); }
      });
    }, function (e) { out.textContent = String(e); });
  });
})();
)js";

// Each input character is looked at once, so the ampersands of the entities written here are not
// escaped again: a&"b becomes a&amp;&#34;b. Both quote characters are covered, so a value cannot
// end the attribute it is written into.
std::string AttributeEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::vector<PlaygroundFile>> PlaygroundFiles(std::string_view prefix, std::string_view path,
                                                    std::string_view endpoint) {
  // A path alone ("/graphql") is the endpoint on the host that served the page; "//host" would
  // be another host's.
  const bool path_only = endpoint.starts_with("/") && !endpoint.starts_with("//");
  if (!path_only && !endpoint.starts_with("http://") && !endpoint.starts_with("https://")) {
    return std::unexpected(InvalidInput(fmt::format("playground endpoint {:?} is not an http address", endpoint)));
  }
  // The two parts are joined as they stand, with no slash added between them: "/gql" and
  // "/playground" give "/gql/playground", and the style sheet is then
  // "/gql/playground/playground.css".
  std::string base = std::string(prefix) + std::string(path);
  std::string files = base + "/";
  // In this format string {0} is the escaped file base and {1} the escaped endpoint, and doubled
  // braces come out single, so the sample query reads { __schema { queryType { name } } }. A
  // literal brace added here must be doubled; the style sheet and script are not formatted and
  // keep single braces.
  std::string page = fmt::format(R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>GraphQL Playground</title>
<link rel="icon" href="{0}favicon.png">
<link rel="stylesheet" href="{0}playground.css">
</head>
<body data-endpoint="{1}">
<header><img src="{0}logo.png" alt=""><strong>GraphQL Playground</strong><span>{1}</span></header>
<main>
<section>
<textarea id="query" spellcheck="false">{{ __schema {{ queryType {{ name }} }} }}</textarea>
<textarea id="variables" spellcheck="false" placeholder="variables (JSON)"></textarea>
<input id="operation" placeholder="operation name">
<button id="run">Run</button>
</section>
<pre id="result"></pre>
</main>
<script src="{0}playground.js"></script>
</body>
</html>
)html",
                                 AttributeEscape(files), AttributeEscape(endpoint));
  // The page comes first and the order is fixed; the tests pick files by index. The image arrays
  // contain zero bytes, so their strings are built with an explicit size: from the pointer alone
  // they would end at the first zero.
  return std::vector<PlaygroundFile>{
      {base, "text/html", std::move(page)},
      {files + "playground.css", "text/css", std::string(kStyle)},
      {files + "playground.js", "text/javascript", std::string(kScript)},
      {files + "favicon.png", "image/png", std::string(reinterpret_cast<const char*>(kFavicon), sizeof kFavicon)},
      {files + "logo.png", "image/png", std::string(reinterpret_cast<const char*>(kLogo), sizeof kLogo)},
  };
}

}  // namespace orv::platform::graphql
