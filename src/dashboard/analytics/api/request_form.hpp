#pragma once
// The request values every analytics answer reads, taken in one walk over the query (and the
// posted form) instead of a look-up per value.
#include <optional>
#include <string>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::dashboard::analytics::api {

// Each single value is the one FormValue gives (the posted form's first, else the query's
// first; empty when neither has it); the tags are the posted form's followed by the query's.
struct RequestForm {
  std::string resolution;   // "res"
  std::string sort;         // "sort": rows are sorted when it is not empty
  std::string sort_by;      // "by"
  std::string api_id;       // "api_id"
  std::string api_version;  // "api_version"
  std::vector<std::string> tags;
  std::string type;      // "type": "csv" asks for CSV
  std::string download;  // "download"
  // "p" as the list answers read it: nullopt when the request does not ask for a page.
  std::optional<std::string> page;

  bool WantsCsv() const { return type == "csv"; }
};

RequestForm ReadRequestForm(const platform::http::Request& request);

}  // namespace orv::dashboard::analytics::api
