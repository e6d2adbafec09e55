/*
 * Runs a Python mail server as a child process and hands over what it received through files. The
 * embedded script writes one numbered JSON file per message into the "mail" folder, and Messages
 * reads that folder afresh on each call, so the two processes share no other state. The
 * constructor returns once the script has announced itself and its port accepts connections. Two
 * free functions help tests to read the stored message text.
 */
#include "tests/support/smtp_sink.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/record/json_text.hpp"

namespace orv::test_support {
namespace {

namespace fs = std::filesystem;

// The script takes port, output folder, user and password as arguments. It writes each record
// under a ".tmp" name and then renames it, so a reader polling the folder does not meet
// half-written JSON. Login checking is set up only for a non-empty user. The "ready" file is
// created after the controller has started.
constexpr const char* kScript = R"PY(
import json, os, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, out_dir, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

class Handler:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        auth = ""
        if isinstance(session.auth_data, LoginPassword):
            auth = session.auth_data.login.decode() + ":" + session.auth_data.password.decode()
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "auth": auth,
                  "data": envelope.content.decode("utf-8", "replace")}
        tmp = os.path.join(out_dir, ".%04d.tmp" % Handler.count)
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(out_dir, "%04d.json" % Handler.count))
        return "250 OK"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

kwargs = {}
if user:
    kwargs = dict(authenticator=authenticator, auth_require_tls=False)
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
open(os.path.join(out_dir, "ready"), "w").close()
while True:
    time.sleep(3600)
)PY";

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Gives an empty string for a file that cannot be opened, so the startup error can be built even
// without a log.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

SmtpSink::SmtpSink(SmtpSinkOptions options) {
  fs::path script = fs::path(dir_.path()) / "smtp_sink.py";
  std::ofstream(script) << kScript;
  fs::create_directories(fs::path(dir_.path()) / "mail");
  // Another process may take the port between its choice and the script's bind, so each of the
  // five attempts draws a new one. An attempt ends when the child exits or after 15 seconds.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string port = std::to_string(port_);
    std::string mail = (fs::path(dir_.path()) / "mail").string();
    std::string log = (fs::path(dir_.path()) / "log").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child asks to be killed when the parent thread that forked it ends, so an aborted test
    // leaves no server behind. Errors of the script go to the log, rewritten on each attempt. If
    // exec fails, _exit leaves without running the test process's exit handlers, and the parent
    // sees the child as ended.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      FILE* f = std::freopen(log.c_str(), "w", stderr);
      (void)f;
      ::execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), mail.c_str(),
              options.user.c_str(), options.password.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      // Both checks are needed: the file comes from the script itself, while a connection alone
      // could have reached some other program on that port.
      if (fs::exists(fs::path(mail) / "ready") && Accepts(port_)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still set only when the deadline passed with the child alive. It must go before the next
    // fork overwrites pid_, or nothing could stop it later.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  throw std::runtime_error("smtp sink did not start: " + ReadFile(fs::path(dir_.path()) / "log"));
}

// SIGKILL loses nothing here, as a message is on disk before the script answers "250 OK".
SmtpSink::~SmtpSink() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<SmtpReceived> SmtpSink::Messages() const {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(dir_.path()) / "mail")) {
    // Skips the "ready" marker and the ".tmp" files still being written.
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // Directory order is arbitrary. The zero-padded names sort in order of arrival, "0002.json"
  // before "0010.json", up to 9999 messages.
  std::sort(files.begin(), files.end());
  std::vector<SmtpReceived> out;
  for (const auto& f : files) {
    auto j = record::ParseJsonOrThrow(ReadFile(f));
    SmtpReceived m;
    m.mail_from = j.value("mail_from", "");
    m.rcpt_tos = j.value("rcpt_tos", std::vector<std::string>{});
    m.auth = j.value("auth", "");
    m.data = j.value("data", "");
    out.push_back(std::move(m));
  }
  return out;
}

// Looks before it checks the time, so even a zero timeout finds a message already there. Messages
// are not consumed: a second call returns the same first one.
SmtpReceived SmtpSink::WaitForMessage(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto all = Messages();
    if (!all.empty()) return all.front();
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("no message arrived");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Scans once from left to right. "=C3=A9" becomes the two bytes C3 and A9, and "a=", CRLF, "b"
// becomes "ab". An "=" that starts neither form, or has fewer than two characters after it, is
// copied as it is.
std::string DecodeQuotedPrintable(std::string_view s) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Finds the first header with this type, takes the text after the next blank line and stops before
// the next line starting with "--", where a boundary would stand. The match is on the start of the
// value, so "text/plain" also finds "text/plain; charset=utf-8".
std::string MimePart(std::string_view message, std::string_view content_type) {
  auto at = message.find("Content-Type: " + std::string(content_type));
  if (at == std::string_view::npos) return "";
  auto body = message.find("\r\n\r\n", at);
  if (body == std::string_view::npos) return "";
  // Steps over the four bytes of CRLF CRLF to the first byte of the body.
  body += 4;
  auto end = message.find("\r\n--", body);
  return DecodeQuotedPrintable(message.substr(body, end == std::string_view::npos ? end : end - body));
}

}  // namespace orv::test_support
