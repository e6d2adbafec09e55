// The non-template parts of the generic admin handlers: the caller, the list answer, the body
// parse and the audit record.
#include "dashboard/portal/api/admin_generic.hpp"

#include "dashboard/web/request_body.hpp"
#include "dashboard/web/user_session.hpp"

namespace orv::dashboard::portal::api {

orv::log::Entry PortalAdminLog() { return orv::log::Get().WithField("prefix", "portal-admin"); }

const users::User& AdminCaller(const web::Context& ctx) {
  // Static because a reference is returned: it must outlive the call. Its default organisation is
  // what the handlers compare with when no session exists.
  static const users::User kNobody{};
  return ctx.Session ? ctx.Session->UserData : kNobody;
}

std::string ReturnDataStruct::MarshalJSON() const {
  std::string out = R"({"Data":)";
  // The items are JSON texts already and are joined unquoted: "1" and "2" with one page give
  // {"Data":[1,2],"Pages":1}. No items give null, not [].
  if (Data.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < Data.size(); ++i) {
      if (i > 0) out += ',';
      out += Data[i];
    }
    out += ']';
  }
  out += R"(,"Pages":)" + std::to_string(Pages) + "}";
  return out;
}

void AnswerMalformedAdminBody(APIContext& ctx, const Error& error) {
  // The detail goes to the log only; the caller gets the fixed text.
  PortalAdminLog().Error("Unmarshalling request body failed, malformed: " + error.message);
  ctx.HandleError(web::kRequestBodyMalformed, 403);
}

std::optional<record::Json> ParseAdminBody(APIContext& ctx) {
  auto parsed = record::ParseJson(ctx.Request().body);
  if (!parsed) {
    AnswerMalformedAdminBody(ctx, parsed.error());
    return std::nullopt;
  }
  // The text "null" parses without error, so it needs its own refusal before handlers start
  // decoding.
  if (parsed->is_null()) {
    AnswerMalformedAdminBody(ctx, Error{"the body is null"});
    return std::nullopt;
  }
  return std::move(*parsed);
}

void RecordAdminAudit(APIContext& ctx, const std::string& old_json, const std::string& new_json) {
  access::PutAuditDiffToReqCtx(ctx, old_json, new_json);
}

SearchParams OrgAndIdSearch(const users::User& caller, std::string_view id) {
  SearchParams search{{"org_id", caller.OrgID}};
  // An invalid id must still add a condition: with org_id alone the search would match any
  // document of the organisation.
  if (auto oid = ObjectId::FromHex(id)) {
    search.Append("_id", *oid);
  } else {
    // No stored id has another form: the condition matches nothing.
    search.Append("_id", docstore::Document{{"$in", docstore::Array{}}});
  }
  return search;
}

}  // namespace orv::dashboard::portal::api
