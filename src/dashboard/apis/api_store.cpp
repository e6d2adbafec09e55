// Single reads and the writes of "orv_apis", with the events, notices and gateway
// notifications they cause.
#include <fmt/format.h>

#include "config/global.hpp"
#include "dashboard/apis/api_generation.hpp"
#include "dashboard/apis/store_access.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "dashboard/services/policy_generation.hpp"
#include "dashboard/users/notices.hpp"

namespace orv::dashboard::apis {
namespace {

using services::OpenCollection;
using services::StoreFailure;

// Shared by the reads under either id; the tests count log lines by this text.
constexpr std::string_view kDetailFailed = "Something went wrong, couldn't get Api detail";

// Replaces the whole record by the first stored definition that matches.
Status FindOneInto(const Document& filter, ApiDefinition& into) {
  auto found = FindStored<ApiDefinition>(filter, {.limit = 1});
  if (!found) return std::unexpected(found.error());
  // No match is not an error of the read itself, so it is turned into one here. On both failures
  // the caller's record keeps its old contents.
  if (found->empty()) return std::unexpected(docstore::NotFoundError());
  into = std::move(found->front());
  return Ok();
}

// An api id names a member of the policies' access_rights: it must not be able to reach
// into another field path.
bool IsSafeApiID(std::string_view api_id) {
  // With the id "a.b", Delete would unset "access_rights.a.b", a member inside the rights of
  // another API "a". An empty id passes, and the callers deal with it themselves.
  return api_id.find('.') == std::string_view::npos && api_id.find('$') == std::string_view::npos;
}

// The store holds one definition per api id: another document with the same api id refuses
// the write.
Status CheckApiIDFree(docstore::Collection& coll, const ApiDefinition& api) {
  const auto& def = api.APIDefinition;
  if (!IsSafeApiID(def.APIID)) {
    return Fail(fmt::format("invalid api_id: {}", def.APIID), ErrorKind::kInvalidArgument);
  }
  // Records without an api id are not compared with each other, so several of them may be stored.
  if (def.APIID.empty()) return Ok();
  // Without the index every write would read the whole collection (an existing one is kept).
  (void)coll.CreateIndex({.keys = Document{{"api_id", 1}}, .name = "", .unique = false});
  Document filter{{"api_id", def.APIID}};
  // Leaves out the record's own document, so that Update can save an API under the api id it
  // already has. The filter names no organisation: the api id has to be free across all of them.
  if (def.Id.Valid()) filter.Append("_id", Document{{"$ne", def.Id}});
  // One match is enough to refuse the write, so the count stops there.
  auto taken = coll.Count(filter, {.skip = 0, .limit = 1});
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0) {
    return Fail(fmt::format("an API with api_id {} already exists", def.APIID),
                ErrorKind::kAlreadyExists);
  }
  return Ok();
}

// The message is a prefix that the API's name completes: "API added: " becomes "API added:
// Orders". Called after the write has succeeded, so a refused write announces nothing.
void Announce(const ApiDefinition& api, std::string action, std::string type, std::string message) {
  services::Emitter().Emit(kApiEventName, api, std::move(action));
  users::NotifyUI(std::move(type), std::move(message) + api.APIDefinition.Name,
                  api.APIDefinition.OrgID);
}

// Stores the record as it is (its ids set); the object id in hex.
Result<std::string> InsertStored(ApiDefinition& api) {
  // Changes the caller's record in place; after the call it is still in its stored form, not the
  // one the API shows.
  api.APIDefinition.EncodeForDB();
  auto coll = OpenCollection(kApisCollection);
  // A failed open, a refused api id and a failed insert all end in `written`, so they share one
  // log line and one conversion of the error below.
  Status written = coll ? CheckApiIDFree(**coll, api) : Status(std::unexpected(coll.error()));
  if (written) {
    auto inserted = (*coll)->InsertOne(docstore::ToDocument(api));
    if (!inserted) written = std::unexpected(inserted.error());
  }
  if (!written) {
    Log().WithError(written.error().message).Error("Insert failed for API");
    return StoreFailure(written.error());
  }
  (void)RaiseApiGeneration();
  Announce(api, "add", "info", "API added: ");
  return api.APIDefinition.Id.Hex();
}

}  // namespace

// Turns records as read from the store into the form callers work with, in place. It takes the
// same two steps, in the same order, as the single reads below.
void ToApiForm(std::vector<ApiDefinition>& apis) {
  for (auto& api : apis) {
    api.FixPolicyRead();
    api.APIDefinition.DecodeFromDB();
  }
}

namespace {

void LogDetailFailure(std::string_view org_id, std::string_view api_id, const Error& error) {
  Log()
      .WithField("org_id", std::string(org_id))
      .WithField("api id", std::string(api_id))
      .WithError(error.message)
      .Error(kDetailFailed);
}

// The filter of GetApiByID: the object id in hex, else the api id (then `by_api_id` is set);
// within the organisation when it is not empty.
Document StoredByIDFilter(std::string_view org_id, std::string_view api_id,
                          bool* by_api_id = nullptr) {
  Document filter;
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  // Text that is an object id in hex is looked up as "_id" and not tried as an api id afterwards,
  // so an API whose api id has that form is not found by it here.
  if (auto oid = ObjectId::FromHex(api_id); oid && ObjectId::IsHex(api_id)) {
    filter.Append("_id", *oid);
  } else {
    filter.Append("api_id", std::string(api_id));
    if (by_api_id) *by_api_id = true;
  }
  return filter;
}

}  // namespace

// Hands the stored BSON of the one matching document to `read` without decoding it. A caller that
// needs the bytes after the visit copies them, as GetApiByID does. Every failure, a missing
// document included, is logged here and returned in its final form, so callers pass it on as it
// is.
Status VisitStoredByID(std::string_view org_id, std::string_view api_id,
                       const std::function<void(std::string_view)>& read) {
  bool by_api_id = false;
  const Document filter = StoredByIDFilter(org_id, api_id, &by_api_id);
  if (by_api_id) {
    Log().Debugf("api id is not in hex format. Falling back to query via public api ID: {}",
                 api_id);
  }
  // The filter's text is built only when it is written.
  if (auto log = Log(); log.Enabled(orv::log::Level::Debug)) {
    log.Debugf("Filter: {}", docstore::ToExtendedJson(filter));
  }
  auto coll = OpenCollection(kApisCollection);
  // A visit that matches nothing still succeeds, so this flag is what tells a missing document
  // from a found one.
  bool found = false;
  Status st = coll ? (*coll)->VisitBson(filter, {.limit = 1},
                                        [&](std::string_view bytes) {
                                          found = true;
                                          read(bytes);
                                          return false;
                                        })
                   : Status(std::unexpected(coll.error()));
  if (st && !found) st = std::unexpected(docstore::NotFoundError());
  if (!st) {
    LogDetailFailure(org_id, api_id, st.error());
    return StoreFailure(st.error());
  }
  return Ok();
}

// A null result stands for a failed open, a failed read and a missing document alike; nothing is
// logged, and the caller cannot tell these cases apart.
std::shared_ptr<const std::string> StoredToCompareWithoutWaiting(std::string_view org_id,
                                                                 std::string_view api_id) {
  auto coll = OpenCollection(kApisCollection);
  if (!coll) return nullptr;
  if (auto oid = ObjectId::FromHex(api_id)) {
    auto found = (*coll)->FindBsonSharedByIdWithoutWaiting(Value(*oid));
    if (!found || (*found)->empty()) return nullptr;
    // The kept list's one document, held by the list.
    return std::shared_ptr<const std::string>(*found, &(*found)->front());
  }
  std::shared_ptr<const std::string> stored;
  auto st = (*coll)->VisitBsonWithoutWaiting(StoredByIDFilter(org_id, api_id), {.limit = 1},
                                             [&](std::string_view bytes) {
                                               // Copied into a string of its own, so that the
                                               // result does not depend on the bytes handed to the
                                               // callback.
                                               stored = std::make_shared<const std::string>(bytes);
                                               return false;
                                             });
  return st ? stored : nullptr;
}

// Decodes bytes got from VisitStoredByID into the form callers work with. The result is true when
// the record held no policy references and DecodeFromDB returned true, and false when either does
// not hold; false is not a failure.
Result<bool> LoadApiForm(std::string_view org_id, std::string_view api_id, std::string_view stored,
                         ApiDefinition& into) {
  // Decoded into a local record first, so that bytes that cannot be decoded leave `into`
  // untouched.
  ApiDefinition read;
  if (auto st = docstore::FromBsonBytes(stored, read); !st) {
    LogDetailFailure(org_id, api_id, st.error());
    return StoreFailure(st.error());
  }
  into = std::move(read);
  // Must be asked before FixPolicyRead, which works on those same references.
  const bool references = into.HasPolicyReferences();
  into.FixPolicyRead();
  const bool keys_decoded = into.APIDefinition.DecodeFromDB();
  return !references && keys_decoded;
}

Status ApiDefinition::GetApiByID(std::string_view org_id, std::string_view api_id) {
  std::string stored;
  // The bytes are copied and decoded after the visit has ended. The error is already logged and
  // converted, so it goes back unchanged.
  if (auto st = VisitStoredByID(org_id, api_id, [&](std::string_view bytes) { stored = bytes; });
      !st) {
    return st;
  }
  auto loaded = LoadApiForm(org_id, api_id, stored, *this);
  if (!loaded) return std::unexpected(loaded.error());
  return Ok();
}

// Matches the "api_id" field alone, so an object id in hex finds nothing here, unlike in
// GetApiByID. An empty org_id searches all organisations.
Status ApiDefinition::GetApiByAPIID(std::string_view org_id, std::string_view api_id) {
  Document filter;
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  filter.Append("api_id", std::string(api_id));
  if (auto st = FindOneInto(filter, *this); !st) {
    Log().WithError(st.error().message).Error(kDetailFailed);
    return StoreFailure(st.error());
  }
  FixPolicyRead();
  APIDefinition.DecodeFromDB();
  SyncUseCertificate(APIDefinition);
  return Ok();
}

// An object id set by the caller is replaced by a new one; its api id is kept unless generate_id
// is true. The policy references are rewritten before InsertStored encodes the record.
Result<std::string> ApiDefinition::Add(bool generate_id) {
  APIDefinition.Id = ObjectId::New();
  if (generate_id) GenerateAPIID();
  FixPolicyWrite();
  return InsertStored(*this);
}

// For records that bring their ids along. Unlike Add it does not call FixPolicyWrite, so policy
// references are stored as they stand.
Result<std::string> ApiDefinition::InsertWithID() {
  // The store gives a record without an object id one; the record keeps it.
  if (!APIDefinition.Id.Valid()) APIDefinition.Id = ObjectId::New();
  return InsertStored(*this);
}

// Replaces the whole document with this "_id": a field changed by someone else since this record
// was read is overwritten. Like Add, it leaves the record in its stored form.
Status ApiDefinition::Update() {
  FixPolicyWrite();
  APIDefinition.EncodeForDB();
  auto coll = OpenCollection(kApisCollection);
  Status written = coll ? CheckApiIDFree(**coll, *this) : Status(std::unexpected(coll.error()));
  if (written) {
    auto replaced =
        (*coll)->ReplaceOne(Document{{"_id", APIDefinition.Id}}, docstore::ToDocument(*this));
    if (!replaced) written = std::unexpected(replaced.error());
  }
  if (!written) {
    Log().WithError(written.error().message).Error("Update failed for API");
    return StoreFailure(written.error());
  }
  (void)RaiseApiGeneration();
  Announce(*this, "update", "info", "API updated: ");
  return Ok();
}

// Removes the document first and the policies' access rights after it, so a failure in the second
// step is returned although the API is already gone. The event and the notice to the UI are sent
// when both steps succeeded.
Status ApiDefinition::Delete() {
  const std::string& api_id = APIDefinition.APIID;
  if (!IsSafeApiID(api_id)) {
    Log().Errorf("Delete failed: invalid api_id {}", api_id);
    return Fail(fmt::format("invalid api_id: {}", api_id), ErrorKind::kInvalidArgument);
  }
  auto coll = OpenCollection(kApisCollection);
  if (!coll) {
    Log().WithError(coll.error().message).Error("Delete failed");
    return StoreFailure(coll.error());
  }
  if (auto removed = (*coll)->DeleteOne(Document{{"_id", APIDefinition.Id}}); !removed) {
    Log().WithError(removed.error().message).Error("Delete failed");
    return StoreFailure(removed.error());
  }
  (void)RaiseApiGeneration();
  // The API's access rights go from its own organisation's policies only.
  Status cleaned = Ok();
  // An empty id names no member of access_rights, so there is nothing to unset.
  if (!api_id.empty()) {
    auto policies = OpenCollection(kPoliciesCollection);
    if (!policies) {
      cleaned = std::unexpected(policies.error());
    } else {
      // For the api id "abc" the update is {"$unset": {"access_rights.abc": ""}}; the empty string
      // is a placeholder that $unset ignores.
      auto unset = (*policies)->UpdateMany(
          Document{{"org_id", APIDefinition.OrgID}},
          Document{{"$unset", Document{{fmt::format("access_rights.{}", api_id), ""}}}});
      (void)services::PolicyGeneration().Raise();
      // Looked at after the generation is raised: an UpdateMany that fails part way may already
      // have changed some policies.
      if (!unset) cleaned = std::unexpected(unset.error());
    }
  }
  // Sent before `cleaned` is checked, so the cluster hears of the change even when the access
  // rights could not all be removed.
  users::NotifyCluster("PolicyChanged", APIDefinition.OrgID);
  if (!cleaned) {
    Log().WithError(cleaned.error().message).Error("Delete from policy access rights failed");
    return StoreFailure(cleaned.error());
  }
  users::NotifyUI("warning", "API removed: " + APIDefinition.Name, APIDefinition.OrgID);
  services::Emitter().Emit(kApiEventName, *this, std::string("delete"));
  return Ok();
}

}  // namespace orv::dashboard::apis
