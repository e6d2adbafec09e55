#pragma once
// What the uptime checker checks and what one check reports.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gatewaylib/apidef/proxy.hpp"

namespace orv::gatewaylib::uptime {

struct HostData {
  std::string CheckURL;  // also the host's key
  std::string Protocol;  // "tcp", "tls", anything else: HTTP
  std::chrono::nanoseconds Timeout{0};
  bool EnableProxyProtocol = false;
  std::vector<apidef::CheckCommand> Commands;  // "send" and "expect", in order
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::string Body;
  std::map<std::string, std::string> MetaData;  // carried for the caller (the API id)
};

struct HostHealthReport {
  HostData Host;
  int ResponseCode = 0;
  double Latency = 0;  // milliseconds
  bool IsTCPError = false;
};

struct HostCheckCallBacks {
  std::function<void(const HostHealthReport&)> Up;
  std::function<void(const HostHealthReport&)> Ping;
  std::function<void(const HostHealthReport&)> Fail;
};

// How a check's result reads in the uptime records: 521 for a TCP error, ServerError for a
// status above 200 before that substitution.
struct RecordedStatus {
  int ResponseCode = 0;
  bool TCPError = false;
  bool ServerError = false;
};
inline RecordedStatus RecordedStatusOf(const HostHealthReport& report) {
  return {report.IsTCPError ? 521 : report.ResponseCode, report.IsTCPError,
          report.ResponseCode > 200};
}

}  // namespace orv::gatewaylib::uptime
