#include "dashboard/analytics/api/request_form.hpp"

#include <array>

#include "platform/http/message/url.hpp"

namespace orv::dashboard::analytics::api {
namespace {

// The single values, with the member of the form each fills.
struct Slot {
  std::string_view name;
  std::string RequestForm::*member;
};
constexpr std::array kSlots = {
    Slot{"res", &RequestForm::resolution},
    Slot{"sort", &RequestForm::sort},
    Slot{"by", &RequestForm::sort_by},
    Slot{"api_id", &RequestForm::api_id},
    Slot{"api_version", &RequestForm::api_version},
    Slot{"type", &RequestForm::type},
    Slot{"download", &RequestForm::download},
};
constexpr std::string_view kTags = "tags";
constexpr std::string_view kPage = "p";

class FormReader {
 public:
  explicit FormReader(RequestForm& form) : form_(form) {}

  // Pairs come as FormValue ranks them: the posted form's, then the query's.
  void Take(std::string_view key, std::string_view value, bool from_query) {
    if (key == kTags) {
      form_.tags.emplace_back(value);
      return;
    }
    if (key == kPage) {
      if (!page_taken_) page_.assign(value);
      page_taken_ = true;
      page_in_query_ = page_in_query_ || from_query;
      return;
    }
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
      if (key != kSlots[i].name) continue;
      if (!taken_[i]) (form_.*kSlots[i].member).assign(value);
      taken_[i] = true;
      return;
    }
  }

  // A page is asked for by a "p" in the query (even an empty one) or a value in the form.
  void Finish() {
    if (!page_.empty() || page_in_query_) form_.page = std::move(page_);
  }

 private:
  RequestForm& form_;
  std::array<bool, kSlots.size()> taken_{};
  std::string page_;
  bool page_taken_ = false;
  bool page_in_query_ = false;
};

}  // namespace

RequestForm ReadRequestForm(const platform::http::Request& request) {
  RequestForm form;
  FormReader reader(form);
  // Without a body there is no posted form to look at.
  if (!request.body.empty()) {
    for (const auto& [key, values] : request.PostForm()) {
      for (const auto& value : values) reader.Take(key, value, false);
    }
  }
  platform::http::ForEachQueryPair(
      request.raw_query,
      [&](std::string_view key, std::string_view value) { reader.Take(key, value, true); });
  reader.Finish();
  return form;
}

}  // namespace orv::dashboard::analytics::api
