// libFuzzer target: the embedded store's query language. The input is up to three JSON texts
// separated by NUL bytes: a filter, an update and a pipeline (an array of stages). Each is
// compiled and, when it compiles, applied to a few documents; none may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/docstore/json.hpp"
#include "platform/docstore/query/aggregate.hpp"
#include "platform/docstore/query/filter.hpp"
#include "platform/docstore/query/update.hpp"

namespace {

using namespace orv::platform::docstore;

const std::vector<Document>& Samples() {
  static const std::vector<Document> docs = [] {
    std::vector<Document> out;
    for (
        auto text : {
            R"({"_id": 1, "a": 1, "b": "text", "c": [1, 2, {"d": 3}], "e": {"f": null}})",
            R"({"_id": "x", "a": [{"b": 1}, {"b": [2, 3]}], "t": {"$date": 1600000000000}})",
            R"({"_id": {"$oid": "5e9f1c2b3a4d5e6f70819203"}, "a": -2.5, "n": {"$numberLong": "7"}})",
        }) {
      out.push_back(DocumentFromJson(text).value());
    }
    return out;
  }();
  return docs;
}

std::string_view Next(std::string_view& rest) {
  auto nul = rest.find('\0');
  auto part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto filter_text = Next(rest);
  auto update_text = Next(rest);
  auto pipeline_text = Next(rest);

  if (auto filter = DocumentFromJson(filter_text)) {
    if (auto matcher = Matcher::Compile(*filter)) {
      for (const auto& doc : Samples()) (void)matcher->Matches(doc);
    }
    (void)SeedFromFilter(*filter);
  }
  if (auto update = DocumentFromJson(update_text)) {
    for (bool replace : {false, true}) {
      if (auto updater = Updater::Compile(*update, replace)) {
        for (auto doc : Samples()) (void)updater->Apply(doc);
      }
    }
  }
  if (auto stages = ValueFromJson(pipeline_text); stages && stages->IsArray()) {
    std::vector<Document> list;
    for (const auto& s : stages->AsArray()) {
      if (!s.IsDocument()) return 0;
      list.push_back(s.AsDocument());
    }
    if (auto pipeline = Pipeline::Compile(list)) {
      (void)pipeline->Run([](const Pipeline::Sink& sink) {
        for (auto doc : Samples()) {
          if (!sink(std::move(doc))) break;
        }
        return orv::Status{};
      });
    }
  }
  return 0;
}
