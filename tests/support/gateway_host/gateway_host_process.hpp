#pragma once
// Starts orv-gateway-host with a configuration file and stops it, for tests.
//
//   GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path);    // (, log_path): its log to a file
//   ... requests to host.url() + "/api/" ...
//   host.Signal(SIGHUP);            // queue a reload
//   int status = host.Stop();       // SIGTERM, the exit status
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orv::test_support {

class GatewayHostProcess {
 public:
  // With `log_path`, the host's log (its standard error) goes to that file.
  GatewayHostProcess(const std::string& program, const std::string& conf_path,
                     const std::string& log_path = "") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!log_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    std::vector<std::string> args = {program, "--conf", conf_path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("could not start " + program);
    }
    output_ = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, output_)) {
      std::string text(line);
      if (text.starts_with("listening on ")) port_ = std::stoi(text.substr(13));
      if (text.starts_with("control on ")) control_port_ = std::stoi(text.substr(11));
      if (text.starts_with("temp dir ")) {
        temp_dir_ = text.substr(9);
        if (!temp_dir_.empty() && temp_dir_.back() == '\n') temp_dir_.pop_back();
        return;
      }
    }
    Stop();
    throw std::runtime_error("orv-gateway-host ended before it listened");
  }
  ~GatewayHostProcess() { Stop(); }
  GatewayHostProcess(const GatewayHostProcess&) = delete;
  GatewayHostProcess& operator=(const GatewayHostProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The control API's port: the main one unless control_api_port is set.
  int control_port() const { return control_port_; }
  std::string control_url() const { return "http://127.0.0.1:" + std::to_string(control_port_); }
  const std::string& temp_dir() const { return temp_dir_; }
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }
  // SIGTERM and the exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (output_) std::fclose(output_);
    output_ = nullptr;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
  int status_ = -1;
  std::string temp_dir_;
  std::FILE* output_ = nullptr;
};

}  // namespace orv::test_support
