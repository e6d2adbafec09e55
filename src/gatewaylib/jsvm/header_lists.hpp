#pragma once
// A request's headers as scripts see them: an object of header name -> list of values.
#include "lib/record/json_text.hpp"
#include "platform/http/message.hpp"

namespace orv::gatewaylib::jsvm {

record::OrderedJson HeaderListsJson(const platform::http::Headers& headers);

}  // namespace orv::gatewaylib::jsvm
