// What an LDAP sign-in through the server costs against the directory work it cannot avoid:
// rounds of POST /auth/<profile>/ADProvider (form credentials, direct mode, the dashboard
// action with its nested nonce call) take turns with rounds of a bare libldap connect, simple
// bind, base search and unbind against the same local slapd. Both started here: the server
// in-process with a real Redis and the embedded store, slapd from a generated configuration.
//
//   orv_bench_providers [attempts per round] [rounds]
//
// Prints the medians of each way's rate, the ratio sign-ins/loop (aim: at least 0.5) and the
// p99 latency of each way over all rounds.
#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/record/json.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/slapd_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orv::test_support::HttpReply;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

std::string JsonMember(const HttpReply& r, const char* key) {
  auto j = orv::record::ParseJson(r.body);
  return j && j->is_object() ? j->value(key, "") : "";
}

// One bare round trip: connect, bind as the user, read the user's entry, unbind.
bool BareLdap(const std::string& uri, const char* dn, const char* password) {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return false;
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  berval cred{static_cast<ber_len_t>(std::strlen(password)), const_cast<char*>(password)};
  bool ok =
      ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) == LDAP_SUCCESS;
  LDAPMessage* result = nullptr;
  ok = ok &&
       ldap_search_ext_s(ld, dn, LDAP_SCOPE_BASE, "(objectclass=*)", nullptr, 0, nullptr, nullptr,
                         nullptr, 0, &result) == LDAP_SUCCESS &&
       ldap_count_entries(ld, result) == 1;
  if (result) ldap_msgfree(result);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_round = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  ::setenv("ORV_LOGLEVEL", "error", 1);
  ::setenv("ORV_IB_SESSION_SECRET", "bench-login-key", 0);

  orv::test_support::SlapdServer directory;
  orv::test_support::DashboardFixture server({.edit = [](orv::config::Config& c) {
    c.AdminSecret = "bench-admin";
    c.OIB.Enabled = true;
  }});
  const orv::test_support::Headers admin = {{"admin-auth", "bench-admin"}};
  const std::string org =
      JsonMember(server.Call("POST", "/admin/organisations/",
                             R"({"owner_name":"Bench","sso_enabled":true})", admin),
                 "Meta");
  const std::string key = JsonMember(
      server.Call(
          "POST", "/admin/users/",
          R"({"first_name":"B","last_name":"E","email_address":"b@bench.test","password":"Pa55word-long","org_id":")" +
              org + R"(","active":true,"user_permissions":{"IsAdmin":"admin"}})",
          admin),
      "Message");
  orv::record::Json profile = {{"Name", "ldap"},
                               {"ActionType", "GenerateOrLoginUserProfile"},
                               {"ProviderName", "ADProvider"},
                               {"ReturnURL", "http://dash.bench/quelp"},
                               {"ProviderConfig",
                                {{"LDAPServer", "127.0.0.1"},
                                 {"LDAPPort", std::to_string(directory.port())},
                                 {"LDAPUserDN", "uid=*USERNAME*,ou=people,dc=orv,dc=test"},
                                 {"FailureRedirect", "http://dash.bench/failed"}}}};
  const std::string id = JsonMember(
      server.Call("POST", "/api/oib/profiles", profile.dump(), {{"Authorization", key}}), "ID");
  if (id.empty()) {
    std::fprintf(stderr, "could not make the profile\n");
    return 1;
  }
  const std::string path = "/auth/" + id + "/ADProvider";
  const orv::test_support::Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string uri = "ldap://127.0.0.1:" + std::to_string(directory.port());
  const char* dn = "uid=alice,ou=people,dc=orv,dc=test";

  std::vector<double> sign_in_latency, bare_latency;
  auto sign_in_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      auto t = Clock::now();
      auto reply = server.Call("POST", path, "username=alice&password=alice-pw", form);
      if (reply.status != 301 || reply.Header("Location").find("nonce=") == std::string::npos) {
        std::fprintf(stderr, "sign-in answered %d %s\n", reply.status,
                     reply.Header("Location").c_str());
        std::exit(1);
      }
      sign_in_latency.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return per_round / std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto bare_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      auto t = Clock::now();
      if (!BareLdap(uri, dn, "alice-pw")) {
        std::fprintf(stderr, "bare LDAP round trip failed\n");
        std::exit(1);
      }
      bare_latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    return per_round / std::chrono::duration<double>(Clock::now() - start).count();
  };
  (void)sign_in_round();  // warm both ways up (the first sign-in also makes the user)
  (void)bare_round();
  sign_in_latency.clear();
  bare_latency.clear();
  std::vector<double> sign_ins, bare;
  for (int r = 0; r < rounds; ++r) {
    sign_ins.push_back(sign_in_round());
    bare.push_back(bare_round());
  }
  const double s = Median(sign_ins), b = Median(bare);
  std::printf("LDAP sign-ins via /auth  %8.1f /s   p99 %6.2f ms\n", s, P99(sign_in_latency));
  std::printf("bare libldap loop        %8.1f /s   p99 %6.2f ms\n", b, P99(bare_latency));
  std::printf("ratio sign-ins/loop %.2f (aim: at least 0.5)\n", s / b);
  return 0;
}
