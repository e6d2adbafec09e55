#pragma once
// A gateway host whose tests speak TLS to it with the openssl and curl programs, over
// certificates made with the openssl program: a CA, server certificates it signed, a client
// certificate it signed and one nobody signed.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/gateway_host/gateway_host_fixture.hpp"

namespace orv::test_support {

struct ShellRun {
  int status = -1;  // the program's exit status; -1 when it did not end normally
  std::string out;  // its standard output
};

// Runs `command` under sh, its standard error dropped.
inline ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TlsEdgeHost : public GatewayHost {
 protected:
  void SetUp() override {
    GatewayHost::SetUp();
    std::filesystem::create_directory(pki_);
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    ASSERT_EQ(Shell("openssl req -x509" + key + " -keyout " + File("ca.key") + " -out " +
                    File("ca.crt") + " -subj '/CN=Edge Test CA' -days 2")
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(Signed("client", "good client", {}));
    ASSERT_EQ(Shell("openssl req -x509" + key + " -keyout " + File("stranger.key") + " -out " +
                    File("stranger.crt") + " -subj '/CN=stranger' -days 2")
                  .status,
              0);
  }

  std::string File(const std::string& name) const { return pki_ + "/" + name; }

  // A certificate for `cn` signed by the CA, for the DNS names `dns`.
  void Signed(const std::string& name, const std::string& cn,
              const std::vector<std::string>& dns) {
    std::string names;
    for (const auto& one : dns) names += (names.empty() ? "DNS:" : ",DNS:") + one;
    std::ofstream(File(name + ".ext"))
        << (names.empty() ? "basicConstraints=CA:FALSE\n" : "subjectAltName=" + names + "\n");
    ASSERT_EQ(Shell("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                    File(name + ".key") + " -out " + File(name + ".csr") + " -subj '/CN=" + cn +
                    "'")
                  .status,
              0);
    ASSERT_EQ(Shell("openssl x509 -req -in " + File(name + ".csr") + " -CA " + File("ca.crt") +
                    " -CAkey " + File("ca.key") + " -CAcreateserial -days 2 -out " +
                    File(name + ".crt") + " -extfile " + File(name + ".ext"))
                  .status,
              0);
  }

  // curl to https://<host>:<port><path>, the name resolved to the loopback address; the
  // status line's code (0 when no answer came), then the body.
  ShellRun Curl(int port, const std::string& host, const std::string& path,
                const std::string& client = "", const std::string& extra = "") const {
    const std::string at = host + ":" + std::to_string(port);
    std::string command = "curl -s --max-time 10 --noproxy '*' --cacert " + File("ca.crt") +
                          " --resolve " + at + ":127.0.0.1 -w '\\n%{http_code}' " + extra;
    if (!client.empty()) {
      command += " --cert " + File(client + ".crt") + " --key " + File(client + ".key");
    }
    return Shell(command + " 'https://" + at + path + "'");
  }
  // The status code of a Curl run ("000" when the handshake or the connection failed).
  static std::string Code(const ShellRun& run) { return run.out.substr(run.out.rfind('\n') + 1); }
  static std::string Body(const ShellRun& run) { return run.out.substr(0, run.out.rfind('\n')); }

  // The subject of the certificate the port presents to a client asking for `server_name`
  // (none sent when empty), as openssl s_client prints it.
  std::string PresentedSubject(int port, const std::string& server_name) const {
    std::string command = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                          (server_name.empty() ? " -noservername" : " -servername " + server_name) +
                          " | openssl x509 -noout -subject";
    std::string out = Shell(command).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Uploads the certificate file to the node's store (a control API on `control_port`
  // reached over TLS without client certificate); its id.
  std::string Upload(int control_port, const std::string& name) const {
    auto run = Shell("curl -s -k --noproxy '*' -X POST -H 'X-Orv-Authorization: test-secret' "
                     "--data-binary @" + File(name + ".crt") + " https://127.0.0.1:" +
                     std::to_string(control_port) + "/orv/certs");
    auto body = record::ParseJsonOrDiscarded(run.out);
    EXPECT_TRUE(body.is_object() && body.contains("id")) << run.out;
    return body.is_object() && body.contains("id") ? body["id"].get<std::string>() : "";
  }
  void Reload(int control_port, const std::string& client = "") const {
    auto run = Curl(control_port, "127.0.0.1", "/orv/reload?block=true", client,
                    "-k -H 'X-Orv-Authorization: test-secret'");
    ASSERT_EQ(Code(run), "200") << run.out;
  }

  std::string pki_ = dir_.path() + "/pki";
};

}  // namespace orv::test_support
