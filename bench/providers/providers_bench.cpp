// What an LDAP sign-in through the server costs against the directory work it cannot avoid:
// rounds of POST /auth/<profile>/ADProvider (form credentials, direct mode, the dashboard
// action with its nested nonce call) take turns with rounds of a bare libldap connect, simple
// bind, base search and unbind against the same local slapd. Both started here: the server
// in-process with a real Redis and the embedded store, slapd from a generated configuration.
//
//   orv_bench_providers [attempts per round] [rounds]
//
// Prints the medians of each way's rate, the ratio sign-ins/loop (aim: at least 0.5) and the
// p99 latency of each way over all rounds; then the medians of the CPU time each way takes per
// attempt, of this process (client and server) and of its children (slapd and Redis), and the
// ratio of the attempts per CPU second, which a busy machine disturbs less than the rates.
#include <ldap.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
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

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU time (user and system) of this process's running children: slapd and Redis.
double ChildrenCpuSeconds() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const pid_t self = ::getpid();
  double total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // Fields after the name: state, ppid, ... utime (14th field), stime (15th).
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid != self) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    total += (utime + stime) / static_cast<double>(ticks);
  }
  ::closedir(proc);
  return total;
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
  // CPU microseconds per attempt of the last round: this process, then its children.
  double own_cpu = 0, children_cpu = 0;
  auto cpu_of = [&](auto&& round) {
    const double own = ProcessCpuSeconds(), children = ChildrenCpuSeconds();
    const double rate = round();
    own_cpu = (ProcessCpuSeconds() - own) * 1e6 / per_round;
    children_cpu = (ChildrenCpuSeconds() - children) * 1e6 / per_round;
    return rate;
  };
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
  std::vector<double> sign_in_own, sign_in_children, bare_own, bare_children;
  for (int r = 0; r < rounds; ++r) {
    sign_ins.push_back(cpu_of(sign_in_round));
    sign_in_own.push_back(own_cpu);
    sign_in_children.push_back(children_cpu);
    bare.push_back(cpu_of(bare_round));
    bare_own.push_back(own_cpu);
    bare_children.push_back(children_cpu);
  }
  const double s = Median(sign_ins), b = Median(bare);
  std::printf("LDAP sign-ins via /auth  %8.1f /s   p99 %6.2f ms\n", s, P99(sign_in_latency));
  std::printf("bare libldap loop        %8.1f /s   p99 %6.2f ms\n", b, P99(bare_latency));
  std::printf("ratio sign-ins/loop %.2f (aim: at least 0.5)\n", s / b);
  const double s_own = Median(sign_in_own), s_children = Median(sign_in_children);
  const double b_own = Median(bare_own), b_children = Median(bare_children);
  std::printf("CPU per sign-in  %7.1f us (this process %6.1f, slapd and Redis %6.1f)\n",
              s_own + s_children, s_own, s_children);
  std::printf("CPU per loop     %7.1f us (this process %6.1f, slapd and Redis %6.1f)\n",
              b_own + b_children, b_own, b_children);
  std::printf("ratio per CPU second sign-ins/loop %.2f\n",
              (b_own + b_children) / (s_own + s_children));
  return 0;
}
