/*
 * Walks one fixed path from configuration to a usable login, and the first failing step ends it
 * with an error Status. The services are probed first, then the dashboard lists its organisations,
 * and flags or the console menu settle what to do with them. Creating or reusing leaves an
 * organisation id that the user step needs, while exit and drop return before it. Dashboard
 * answers are JSON objects judged by their "Status" text, and the console helpers report the end
 * of input as an error so that no question loops forever. The registration at the end ties one
 * long-lived command object to the flags.
 */
#include "cli/bootstrapper.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "config/global.hpp"
#include "config/load.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/secure.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "platform/redis/client.hpp"

namespace orv::cli {

// Set only once a run has settled its choice, so a run that fails earlier leaves the value of the
// run before.
int OrgPref = -1;

namespace {

using Json = nlohmann::json;
namespace curl = platform::curl;

// Placeholders for the generated administrator.
constexpr std::string_view kFirstName = "Orv";
constexpr std::string_view kLastName = "Admin";
constexpr std::string_view kEmailDomain = "default.com";

constexpr std::string_view kFlagsTogether =
    "create-org, reuse-org and drop-org flags cannot be set together, please choose one of them";

// Both texts are read leniently from the dashboard's list: a missing or non-string member becomes
// an empty string, not an error.
struct Org {
  std::string id;
  std::string owner_name;
};

// One call to the dashboard; a transport failure or an answer that is not a JSON object is
// an error.
class Dashboard {
 public:
  Dashboard(std::string base, std::string admin_secret)
      : base_(std::move(base)), admin_secret_(std::move(admin_secret)) {}

  const std::string& base() const { return base_; }

  // Gives the body back whatever the HTTP status was; only a failed transfer is an error here. A
  // refusal such as a 403 is therefore recognised later, from the "Status" member of its JSON.
  Result<std::string> Raw(std::string method, std::string path, std::vector<curl::Header> headers,
                          std::string body = {}) const {
    curl::HttpRequest req;
    req.method = std::move(method);
    req.url = base_ + path;
    req.headers = std::move(headers);
    // Requests without a body, such as the GET and the DELETE, go out without a content type.
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    auto resp = curl::Perform(req);
    if (!resp) return std::unexpected(resp.error());
    return std::move(resp->body);
  }

  // Joins Raw and Decode for callers that need only the parsed answer. The creation of an
  // organisation uses the two apart, because it prints the text before decoding it.
  Result<Json> Call(std::string method, std::string path, std::vector<curl::Header> headers,
                    std::string body = {}) const {
    auto text = Raw(std::move(method), std::move(path), std::move(headers), std::move(body));
    if (!text) return std::unexpected(text.error());
    return Decode(*text);
  }

  std::vector<curl::Header> Admin() const { return {{"admin-auth", admin_secret_}}; }

  // Accepts objects only, so callers can look up members without checking the type again; an
  // array, a bare value or unparsable text fails.
  static Result<Json> Decode(std::string_view text) {
    Json j = record::ParseJsonOrDiscarded(text);
    // The error quotes at most the first 200 bytes, which keeps a whole HTML page out of the
    // message.
    if (j.is_discarded() || !j.is_object())
      return Fail("invalid answer from the dashboard: " + std::string(text.substr(0, 200)));
    return j;
  }

 private:
  std::string base_;
  std::string admin_secret_;
};

// Absent and non-string members both read as empty, so callers test for an empty text where they
// need a value. An id sent as the number 7 would also read as empty.
std::string Text(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// An answer without "Status" does not count as an error, which is why steps that need data from
// the answer check for that data too.
bool IsError(const Json& j) { return Text(j, "Status") == "Error"; }

// Every answer the console would be asked for, as a flag or its environment variable.
constexpr std::string_view kAnswersWithoutATerminal =
    "Without a terminal (standard input not a console, or at its end), give the answers the "
    "command would ask for: --create-org, --reuse-org ID or --drop-org ID with --confirm-drop "
    "(or ORV_BOOTSTRAP_CREATE_ORG=1, ORV_BOOTSTRAP_REUSE_ORG=ID, ORV_BOOTSTRAP_DROP_ORG=ID with "
    "ORV_BOOTSTRAP_CONFIRM_DROP=1); with no organisation stored, none is needed.";

// Reads one line; the end of input ends the command rather than asking again.
Result<std::string> ReadWord(std::istream& in) {
  std::string line;
  // A last line without a newline still counts: getline fails only when there was nothing left to
  // read.
  if (!std::getline(in, line)) {
    return Fail("no more input: bootstrap cancelled; give the answer with a flag: --create-org, "
                "--reuse-org ID or --drop-org ID with --confirm-drop (see bootstrap --help)");
  }
  // Only the first word matters: " 3 please" gives "3", and a blank line gives an empty word,
  // which the callers treat as a wrong answer.
  std::istringstream words(line);
  std::string word;
  words >> word;
  return word;
}

// Unreadable input gives -1, the same value as "not chosen", so the menu simply comes up again.
// Only the end of input is an error.
Result<int> ReadNumber(std::istream& in) {
  auto word = ReadWord(in);
  if (!word) return std::unexpected(word.error());
  try {
    size_t used = 0;
    int n = std::stoi(*word, &used);
    // The whole word must be the number: for "2x" stoi stops after one of two characters, and the
    // result is -1 rather than 2.
    return used == word->size() ? n : -1;
  } catch (...) {
    // stoi throws both for a word that does not start with a number and for one outside the range
    // of int.
    return -1;
  }
}

void PrintOrgs(std::ostream& out, const std::vector<Org>& orgs) {
  out << "*************** ORGANISATIONS ***************\n";
  out << "ORG NAME\tORG ID\n";
  for (const auto& org : orgs) out << org.owner_name << "\t" << org.id << "\n";
  // As wide as the heading line above the list, 45 characters.
  out << std::string(45, '*') << "\n";
}

bool Known(const std::vector<Org>& orgs, std::string_view id) {
  return std::any_of(orgs.begin(), orgs.end(), [&](const Org& o) { return o.id == id; });
}

// Asks for an existing organisation id until one is given.
Result<std::string> AskOrgId(std::istream& in, std::ostream& out, const std::vector<Org>& orgs,
                             std::string_view purpose) {
  for (;;) {
    out << "Enter ID of the organisation to be " << purpose << "\n";
    auto word = ReadWord(in);
    // Besides a match this is the only way out of the loop, so a closed input cannot keep it
    // running.
    if (!word) return word;
    if (Known(orgs, *word)) {
      out << "\n";
      return word;
    }
    out << "There is no such organisation ID: " << *word << "\n";
  }
}

// The menu; gives the chosen preference (0 to 3). A drop is confirmed on the console unless
// `drop_confirmed`.
Result<int> AskPreference(std::istream& in, std::ostream& out, const std::vector<Org>& orgs,
                          int pref, bool drop_confirmed) {
  for (;;) {
    // A choice made by a flag skips the menu on the first pass; -1 brings the menu up.
    if (pref == -1) {
      out << "Please enter one of the followings:\n"
          << " - (0) exit: Exit this bootstrap program\n"
          << " - (1) create-org: Create a new organisation\n"
          << " - (2) reuse-org: Reuse organisation with given ID\n"
          << " - (3) drop-org: Drop organisation with given ID: DANGEROUS!\n";
      auto n = ReadNumber(in);
      if (!n) return n;
      pref = *n;
    }
    // Exit, create and reuse need no confirmation; only 3 goes on to the warning.
    if (pref >= 0 && pref <= 2) return pref;
    if (pref != 3) {
      out << "Unknown input: " << pref << "\n";
      pref = -1;
      continue;
    }
    PrintOrgs(out, orgs);
    out << "This is a dangerous action. It will drop the organisation!\n"
        << "If you are sure to drop, enter drop-org:\n";
    if (drop_confirmed) {
      out << "drop-org (--confirm-drop)\n";
      return 3;
    }
    auto word = ReadWord(in);
    if (!word) return std::unexpected(word.error());
    if (*word == "drop-org") return 3;
    out << "Unknown input: " << *word << "\n";
    // A refused confirmation returns to the menu even when the drop came from a flag, so the
    // returned choice can differ from the one passed in.
    pref = -1;
  }
}

// One PING through a client made just for this check. The error names the address instead of
// passing on the client's own error.
Status CheckRedis(const config::Config& conf) {
  std::string addr = conf.RedisHost + ":" + std::to_string(conf.RedisPort);
  platform::redis::Options options;
  options.addrs = {addr};
  auto reply = platform::redis::NewClient(options)->Do({"PING"});
  if (!reply) return Fail("redis not running in the address: " + addr);
  return Ok();
}

// The configured store answers "ping"; the TLS settings are not used for this check.
Status PingStore(std::string_view url) {
  auto client = platform::docstore::Connect(url, {});
  if (!client) return std::unexpected(client.error());
  // Only success or failure counts; the content of the answer is not looked at.
  auto pong = (*client)->RunAdminCommand(platform::docstore::Document{{"ping", 1}});
  if (!pong) return std::unexpected(pong.error());
  return Ok();
}

}  // namespace

std::string DashboardBaseAddress(const config::Config& conf) {
  std::string host = conf.HostConfig.Hostname;
  // The host setting may carry a port of its own, but the listen port decides:
  // "dash.example.com:8080" with listen port 3001 gives "dash.example.com:3001".
  if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
  // Tested after the port is cut off, so a setting of just ":8080" also becomes localhost.
  if (host.empty()) host = "localhost";
  int port = conf.ListenPort == 0 ? 3000 : conf.ListenPort;
  return std::string(conf.HostConfig.GenerateHTTPS ? "https" : "http") + "://" + host + ":" +
         std::to_string(port);
}

std::string RandomLowerAlnum(std::size_t n) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // Dropped bytes can leave a round short, so further rounds of n bytes are drawn until the text
  // is full; for n = 0 nothing is drawn.
  while (out.size() < n) {
    for (unsigned char b : secure::RandomBytes(n)) {
      // 252 is the largest multiple of 36 below 256: dropping the rest keeps the draw uniform.
      if (b < 252 && out.size() < n) out.push_back(kChars[b % 36]);
    }
  }
  return out;
}

std::string RedactUrlCredentials(std::string_view url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The search for "@" stays within the host part, so one in the path or query, as in "?a=b@c",
  // does not count as the end of credentials.
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The last "@" is taken, so a password that itself contains one is removed whole: "u:p@ss@db"
  // leaves "db".
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

Status Bootstrapper::Bootstrap() { return Bootstrap(std::cin, std::cout); }

Status Bootstrapper::Bootstrap(std::istream& in, std::ostream& out) {
  std::string path = Conf.empty() ? std::string(config::kDefaultConfigFile) : Conf;
  out << "Loading configuration from " << path << "\n\n";
  auto conf = std::make_shared<config::Config>(*config::Global());
  // The home directory already in force is put back after loading, so the file cannot change it.
  std::string home = conf->HomeDir;
  config::Load(path, *conf);
  conf->HomeDir = home;
  // Published before the checks, so code that reads the global configuration sees the loaded
  // settings from here on.
  config::SetGlobal([&](config::Config& c) { c = *conf; });

  Dashboard dash(DashboardBaseAddress(*conf), conf->AdminSecret);
  // Any HTTP answer passes, even an error status: the question is only whether something listens
  // there.
  if (!curl::Get(dash.base()))
    return Fail("dashboard not running in the address: " + dash.base());
  if (auto st = CheckRedis(*conf); !st) return st;
  // A missing ping function counts as a failed check. The address is printed without its
  // credentials because the message reaches the terminal.
  if (!mongo_ping || !mongo_ping(conf->MongoURL))
    return Fail("mongo not running in the address: " + RedactUrlCredentials(conf->MongoURL));

  // Counts the three organisation flags. More than one is refused before any admin call is made.
  int given = int(CreateOrg) + int(!ReuseOrg.empty()) + int(!DropOrg.empty());
  if (given > 1) return Fail(std::string(kFlagsTogether));
  int pref = -1;
  std::string org_id;
  if (CreateOrg) pref = 1;
  if (!ReuseOrg.empty()) pref = 2, org_id = ReuseOrg;
  if (!DropOrg.empty()) pref = 3, org_id = DropOrg;

  // The same password goes into the new user, the reset call and the closing lines, so it is drawn
  // once.
  std::string password = RandomLowerAlnum(8);

  auto listed = dash.Call("GET", "/admin/organisations/", dash.Admin());
  if (!listed) return std::unexpected(listed.error());
  if (IsError(*listed)) return Fail(Text(*listed, "Message"));
  std::vector<Org> orgs;
  // A missing or null list reads as no organisations, which leads to creating one below.
  if (auto it = listed->find("organisations"); it != listed->end() && it->is_array()) {
    for (const auto& o : *it) {
      if (!o.is_object()) return Fail("invalid organisation list from the dashboard");
      orgs.push_back({Text(o, "id"), Text(o, "owner_name")});
    }
  }
  PrintOrgs(out, orgs);

  // An id from a flag must be in the list before anything is asked or changed. With an empty list,
  // --reuse-org therefore fails here instead of creating an organisation.
  if (!org_id.empty() && !Known(orgs, org_id))
    return Fail("there is no such organisation ID: " + org_id);

  if (orgs.empty()) {
    out << "No organisation is found.\n\n";
    pref = 1;
  } else {
    if (orgs.size() == 1) {
      out << "1 organisation is found.\n\n";
    } else {
      out << orgs.size() << " organisations are found.\n\n";
    }
    auto chosen = AskPreference(in, out, orgs, pref, ConfirmDrop);
    if (!chosen) return std::unexpected(chosen.error());
    // Example: --drop-org o2 (3) is not confirmed and the menu then gets 2. Keeping the id would
    // reuse o2 unasked; cleared, it makes the command ask which one.
    if (*chosen != pref) org_id.clear();  // a flag's id goes with the flag's choice only
    pref = *chosen;
  }
  OrgPref = pref;

  // Only cases 1 and 2 go on past the switch, and both leave org_id filled for the user created
  // below.
  switch (pref) {
    case 0:
      return Ok();
    case 1: {
      out << "Creating New Organisation\n";
      // The members go out in the order the admin API documents them.
      nlohmann::ordered_json body;
      body["owner_name"] = "Default Org.";
      body["owner_slug"] = "default";
      body["cname_enabled"] = true;
      body["cname"] = "";
      // Uses Raw so that the answer is shown to the user even when it then fails to decode.
      auto text = dash.Raw("POST", "/admin/organisations", dash.Admin(), record::DumpJson(body));
      if (!text) return std::unexpected(text.error());
      out << "ORG DATA: " << *text << "\n";
      auto created = Dashboard::Decode(*text);
      if (!created) return std::unexpected(created.error());
      if (IsError(*created)) return Fail("server error: " + Text(*created, "Message"));
      // For an organisation "Meta" is the new id as plain text; for a user, further down, it is an
      // object with an "id".
      org_id = Text(*created, "Meta");
      if (org_id.empty()) return Fail("server error: " + Text(*created, "Message"));
      out << "ORG ID: " << org_id << "\n\n";
      break;
    }
    case 2:
      if (org_id.empty()) {
        auto id = AskOrgId(in, out, orgs, "reused:");
        if (!id) return std::unexpected(id.error());
        org_id = *id;
      }
      out << "Organisation is reused: " << org_id << "\n\n";
      break;
    case 3: {
      if (org_id.empty()) {
        auto id = AskOrgId(in, out, orgs, "dropped:");
        if (!id) return std::unexpected(id.error());
        org_id = *id;
      }
      auto dropped = dash.Call("DELETE", "/admin/organisations/" + org_id, dash.Admin());
      if (!dropped) return std::unexpected(dropped.error());
      if (IsError(*dropped)) return Fail(Text(*dropped, "Message"));
      out << "Organisation is dropped: " << org_id << "\n";
      // A drop ends the command here, without creating a user.
      return Ok();
    }
  }

  // The random part gives each run its own login name, so repeated runs do not ask for the same
  // address.
  std::string email = RandomLowerAlnum(10) + "@" + std::string(kEmailDomain);
  out << "Adding New User\n";
  nlohmann::ordered_json user;
  user["first_name"] = kFirstName;
  user["last_name"] = kLastName;
  user["email_address"] = email;
  user["password"] = password;
  user["active"] = true;
  user["org_id"] = org_id;
  auto created = dash.Call("POST", "/admin/users", dash.Admin(), record::DumpJson(user));
  if (!created) return std::unexpected(created.error());
  if (IsError(*created)) return Fail(Text(*created, "Message"));
  auto meta = created->find("Meta");
  if (meta == created->end() || !meta->is_object()) return Fail(Text(*created, "Message"));
  // In a successful answer "Message" carries the new user's key, which authorises the next call.
  std::string access_key = Text(*created, "Message");
  std::string user_id = Text(*meta, "id");
  out << "USER AUTHENTICATION CODE: " << access_key << "\n";
  out << "NEW ID: " << user_id << "\n\n";

  Json reset = {{"new_password", password}};
  // Sent with the user's own key instead of the admin secret, and with the password already given
  // at creation.
  auto set = dash.Call("POST", "/api/users/" + user_id + "/actions/reset",
                       {{"Authorization", access_key}}, record::DumpJson(reset));
  if (!set) return std::unexpected(set.error());
  if (IsError(*set)) return Fail(Text(*set, "Message"));

  std::string stars(36, '*');
  // Reached only after the reset was accepted, so the login is not announced for a half-finished
  // user.
  out << "DONE\n"
      << stars << "\n"
      << "Login at " << dash.base() << "/\n"
      << "User: " << email << "\n"
      << "Pass: " << password << "\n"
      << stars << "\n";
  return Ok();
}

void AddBootstrapTo(App& app) {
  // Static because the flags keep pointers to its fields and the action runs after this function
  // has returned.
  static Bootstrapper b;
  b.mongo_ping = PingStore;
  app.AddCommand(
      {"bootstrap",
       "Bootstrap the Dashboard.",
       {StringFlag("conf", &b.Conf, "Load a named configuration file.", "orv_analytics.conf"),
        BoolFlag("create-org", &b.CreateOrg, "Create a new organisation.",
                 "ORV_BOOTSTRAP_CREATE_ORG"),
        StringFlag("reuse-org", &b.ReuseOrg, "Reuse the organisation with given ID.", "",
                   "ORV_BOOTSTRAP_REUSE_ORG"),
        StringFlag("drop-org", &b.DropOrg, "Drop the organisation with given ID.", "",
                   "ORV_BOOTSTRAP_DROP_ORG"),
        BoolFlag("confirm-drop", &b.ConfirmDrop,
                 "Confirm the drop of --drop-org (or of the menu's choice 3) without asking.",
                 "ORV_BOOTSTRAP_CONFIRM_DROP")},
       [] { return b.Bootstrap(); },
       std::string(kAnswersWithoutATerminal)});
}

}  // namespace orv::cli
