#pragma once
// The MessagePack forms of a key session and its access records: a map per record keyed as
// its JSON form, members in declaration order, with the same values as the JSON form holds
// (the session's storage lifetime excepted: it has no MessagePack key, and reading one leaves
// it at 0). Integers take the smallest form that holds them, floats are always float 64, the
// creation time is a MessagePack timestamp (extension type -1), a list or map never set is nil
// (an empty one set stays [] or {}), an access entry without its own limits has "limit" nil,
// and metadata values are written as the JSON values they are.
//
// Reading ignores keys it does not know and leaves absent members at zero; a value of another
// type than its member's is an error naming the key.
//
//   std::string packed = user::ToMsgPack(session);
//   user::SessionState back;
//   if (auto read = user::FromMsgPack(packed, back); !read) ... read.error().message ...
#include <string>
#include <string_view>

#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::user {

std::string ToMsgPack(const SessionState& session);
std::string ToMsgPack(const AccessDefinition& access);
std::string ToMsgPack(const APILimit& limit);
std::string ToMsgPack(const AccessSpec& spec);

// On failure `out` is left as it was.
Status FromMsgPack(std::string_view bytes, SessionState& out);
Status FromMsgPack(std::string_view bytes, AccessDefinition& out);
Status FromMsgPack(std::string_view bytes, APILimit& out);
Status FromMsgPack(std::string_view bytes, AccessSpec& out);

}  // namespace orv::gatewaylib::user
