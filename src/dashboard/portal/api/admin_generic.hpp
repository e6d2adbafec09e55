#pragma once
// The five generic handlers of the portal admin API: read one, list, insert, update and
// delete a portal document. The endpoint prepares the document (or listing) and the search;
// these do the body reading, the organisation test, validation, the store call and the answer.
//
//   PortalCSS css = PortalCSS::New();
//   GenericItemGetter(ctx, css, SearchParams{{"org_id", org}});      // answers 200 or an error
//   Page page = Page::New();
//   page.OrgId = org;
//   if (auto id = GenericItemInserter(ctx, page)) ...;                 // answered "OK" + id
//
// A body always names the caller's own organisation: "IGNORE" or another organisation in a
// body is refused, and a stored document is written or deleted only when its organisation is
// exactly the caller's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/audit_mask.hpp"
#include "dashboard/keys/developer_ownership.hpp"
#include "dashboard/portal/catalogue.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portal/stored.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/pagination.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::portal::api {

using web::APIContext;

inline constexpr std::string_view kNotOwnedByOrganisation =
    "Object not owned by this organisation, write is forbidden";
inline constexpr std::string_view kCouldNotRetrievePortalObject =
    "Could not retrieve portal object";
inline constexpr std::string_view kCouldNotRetrieveObjectList = "Could not retrieve object list";
inline constexpr std::string_view kCouldNotRetrieveForDeletion =
    "Could not retrieve object for deletion";
inline constexpr std::string_view kFailureCreatingData =
    "Failure creating data, please contact your administrator";
inline constexpr std::string_view kFailureSavingData =
    "Failure saving data, please contact your administrator";
inline constexpr std::string_view kFailureDeletingData =
    "Failure deleting data, please contact your administrator";
inline constexpr std::string_view kFailedToMarshal = "Failed to marshal data";
inline constexpr std::string_view kInvalidIdValue = "Invalid `id` value";
inline constexpr std::string_view kDataUpdated = "Data updated";
inline constexpr std::string_view kDataDeleted = "Data deleted";

orv::log::Entry PortalAdminLog();

// The signed-in dashboard user; an empty user when there is none.
const users::User& AdminCaller(const web::Context& ctx);

// The generic list answer: {"Data": the page's items or null when there are none, "Pages"}.
struct ReturnDataStruct {
  std::vector<std::string> Data;  // each item's JSON text
  std::int64_t Pages = 1;

  std::string MarshalJSON() const;
};

// The body as one JSON value; answers 403 "Request body malformed" (logged) and gives nullopt
// when it is no JSON or JSON null.
std::optional<record::Json> ParseAdminBody(APIContext& ctx);
// Answers 403 "Request body malformed" after a decoding error.
void AnswerMalformedAdminBody(APIContext& ctx, const Error& error);
// Records the audit difference between two JSON texts ("null" for none).
void RecordAdminAudit(APIContext& ctx, const std::string& old_json, const std::string& new_json);

// ---- what the handlers ask of each kind of document ------------------------------------------

// The document's JSON form for answers and audit records.
template <class T>
std::string EncodeDocument(T& doc) {
  if constexpr (requires { doc.MarshalJSON(); }) {
    return doc.MarshalJSON();
  } else {
    return record::ToJson(doc);
  }
}

template <class T>
Status DecodeDocument(const record::Json& body, T& doc) {
  if constexpr (requires { doc.UnmarshalJSONValue(body); }) {
    return doc.UnmarshalJSONValue(body);
  } else {
    return record::FromJsonValue(body, doc);
  }
}

// Which dashboard users may read or delete the document: none when every user may.
template <class T>
Status AccessFor(const T& doc, const users::User& user) {
  if constexpr (ResourceAccess<T>) {
    return doc.IsOwnedBy(user);
  } else if constexpr (std::is_same_v<T, PortalDeveloper>) {
    return keys::IsOwnedBy(doc, user);
  } else {
    return Ok();
  }
}

// Documents created, empty but for their organisation, when an organisation reads one it lacks.
template <class T>
inline constexpr bool kCreatedOnFirstRead =
    std::is_same_v<T, PortalModelPortalConfig> || std::is_base_of_v<ApiCatalogueRecord, T>;

// The organisation test of the admin API: the document names exactly the caller's organisation.
template <SecuredStored T>
bool OwnedByCallerOrg(const users::User& caller, const T& doc) {
  return doc.GetOrgId() == caller.OrgID;
}

// ---- the generic handlers ----------------------------------------------------------------

// Reads the first document matching `search` into `doc` (with no search, `doc` is taken as
// read), and answers it unless `answer` is false. Gives whether `doc` holds a document.
template <Stored T>
bool GenericItemGetter(APIContext& ctx, T& doc, const std::optional<SearchParams>& search,
                       bool answer = true) {
  const users::User& caller = AdminCaller(ctx);
  if (search) {
    if (!PortalDBHandler{}.GetOneBySearchParam(*search, doc)) {
      if constexpr (kCreatedOnFirstRead<T>) {
        doc = T{};
        doc.SetOrgId(caller.OrgID);
        if (!PortalDBHandler{}.Insert(doc)) {
          if (answer) ctx.HandleError(kFailureCreatingData, 500);
          return false;
        }
      } else {
        if (answer) ctx.HandleError(kCouldNotRetrievePortalObject, 404);
        return false;
      }
    }
  }
  doc.CalculateFields();
  if (!answer) return true;
  if (auto access = AccessFor(doc, caller); !access) {
    ctx.HandleError(access.error().message, 403);
    return false;
  }
  ctx.WriteJSON(EncodeDocument(doc));
  return true;
}

// Whether the listing's filter keeps every document for the caller, so that a page can be read
// from the store alone.
template <class L>
bool FilterKeepsAll(const L& list, const users::User& user) {
  if constexpr (requires { list.KeepsAll(user); }) {
    return list.KeepsAll(user);
  } else {
    return false;
  }
}

// The listing's items of the requested page that the caller may see, as ReturnDataStruct.
template <FilterableListing L>
bool GenericListGetter(APIContext& ctx, L& list, const SearchParams& search,
                       std::string_view sort = {}) {
  const users::User& caller = AdminCaller(ctx);
  ReturnDataStruct out;
  if (FilterKeepsAll(list, caller)) {
    // The store counts and reads the page itself: the same answer without reading the rest.
    auto n = PortalDBHandler{}.CountBySearchParam(list.GetCollection(), search);
    const auto page = n ? web::GetPageData(ctx, *n) : web::PageData{};
    if (!n ||
        (page.end > page.start && !PortalDBHandler{}.GetListPageBySearchParam(
                                      search, list, sort, page.start, page.end - page.start))) {
      ctx.HandleError(kCouldNotRetrieveObjectList, 404);
      return false;
    }
    out.Pages = page.pages;
    if (page.end > page.start) {
      for (auto& item : list.Items()) out.Data.push_back(EncodeDocument(item));
    }
  } else {
    if (!PortalDBHandler{}.GetListBySearchParam(search, list, sort)) {
      ctx.HandleError(kCouldNotRetrieveObjectList, 404);
      return false;
    }
    auto visible = list.Filter(caller);
    const auto page = web::GetPageData(ctx, static_cast<std::int64_t>(visible.size()));
    out.Pages = page.pages;
    for (auto i = page.start; i < page.end; ++i) out.Data.push_back(EncodeDocument(visible[i]));
  }
  ctx.WriteJSON(out.MarshalJSON());
  return true;
}

// Decodes the body over the prepared document and inserts it under a new id; answers "OK" with
// the id and gives it, or answers the failure and gives nullopt.
template <SecuredStored T>
std::optional<std::string> GenericItemInserter(APIContext& ctx, T& doc) {
  auto body = ParseAdminBody(ctx);
  if (!body) return std::nullopt;
  if (auto decoded = DecodeDocument(*body, doc); !decoded) {
    AnswerMalformedAdminBody(ctx, decoded.error());
    return std::nullopt;
  }
  if (!OwnedByCallerOrg(AdminCaller(ctx), doc)) {
    ctx.HandleError(kNotOwnedByOrganisation, 403);
    return std::nullopt;
  }
  if (auto valid = doc.validate(); !valid) {
    ctx.HandleError(valid.error().message, 400);
    return std::nullopt;
  }
  auto id = PortalDBHandler{}.Insert(doc);
  if (!id) {
    ctx.HandleError(kFailureCreatingData, 500);
    return std::nullopt;
  }
  RecordAdminAudit(ctx, "null", EncodeDocument(doc));
  ctx.HandleOK(*id);
  return *id;
}

// Decodes the body over the prepared document and replaces the stored document of its id.
// With `path_id` given, the body's id must be that id (an absent one takes it): else 400
// "Invalid `id` value" and nothing is written.
template <SecuredStored T>
bool GenericItemUpdater(APIContext& ctx, T& doc, std::optional<std::string_view> path_id = {}) {
  auto body = ParseAdminBody(ctx);
  if (!body) return false;
  if (auto decoded = DecodeDocument(*body, doc); !decoded) {
    AnswerMalformedAdminBody(ctx, decoded.error());
    return false;
  }
  if (path_id) {
    auto from_path = ObjectId::FromHex(*path_id);
    if (!from_path || (!doc.GetId().Hex().empty() && doc.GetId() != *from_path)) {
      ctx.HandleError(kInvalidIdValue, 400);
      return false;
    }
    doc.SetId(*from_path);
  }
  const users::User& caller = AdminCaller(ctx);
  if (!OwnedByCallerOrg(caller, doc)) {
    ctx.HandleError(kNotOwnedByOrganisation, 403);
    return false;
  }
  T stored{};
  if (PortalDBHandler{}.GetById(ObjectId(doc.GetId()).Hex(), stored)) {
    if (!OwnedByCallerOrg(caller, stored)) {
      ctx.HandleError(kNotOwnedByOrganisation, 403);
      return false;
    }
    if (auto access = AccessFor(stored, caller); !access) {
      ctx.HandleError(access.error().message, 403);
      return false;
    }
  }
  if (auto valid = doc.validate(); !valid) {
    ctx.HandleError(valid.error().message, 400);
    return false;
  }
  doc.CalculateFields();
  PortalAdminLog().Info("new catalogue: " + access::MaskJson(EncodeDocument(doc)));
  if (!PortalDBHandler{}.Update(doc)) {
    ctx.HandleError(kFailureSavingData, 500);
    return false;
  }
  ctx.HandleOK(kDataUpdated);
  return true;
}

// Whether the decoded document is the one the path names (always, without a path id): only
// then does an audit record pair the stored document with it.
template <Stored T>
bool IsPathDocument(const T& doc, std::optional<std::string_view> path_id) {
  if (!path_id) return true;
  auto from_path = ObjectId::FromHex(*path_id);
  return from_path && doc.GetId() == *from_path;
}

// Deletes the stored document of the path's "Id" when the caller's organisation owns it.
// `owned` replaces the organisation test for documents that need another one.
template <SecuredStored T, class Owned = decltype(&OwnedByCallerOrg<T>)>
bool GenericItemDeleter(APIContext& ctx, T& doc, Owned owned = &OwnedByCallerOrg<T>) {
  if (auto st = PortalDBHandler{}.GetById(ctx.Param("Id"), doc); !st) {
    PortalAdminLog().Error(st.error().message);
    ctx.HandleError(kCouldNotRetrieveForDeletion, 404);
    return false;
  }
  const users::User& caller = AdminCaller(ctx);
  if (!owned(caller, doc)) {
    ctx.HandleError(kNotOwnedByOrganisation, 403);
    return false;
  }
  if (auto access = AccessFor(doc, caller); !access) {
    ctx.HandleError(access.error().message, 403);
    return false;
  }
  if (!PortalDBHandler{}.Delete(doc)) {
    ctx.HandleError(kFailureDeletingData, 500);
    return false;
  }
  ctx.HandleOK(kDataDeleted);
  return true;
}

// The search {"org_id": the caller's organisation, "_id": id}; the _id condition matches
// nothing when `id` is not 24 hexadecimal digits.
SearchParams OrgAndIdSearch(const users::User& caller, std::string_view id);

}  // namespace orv::dashboard::portal::api
