// The organisation's API register, changed in place: an entry added only while no entry of its
// api_id is there, renamed at its own position, removed by its api_id. No step reads the
// register and writes it back whole. The conditional steps are UpdateMany on one _id: a
// condition that no longer holds is no failure but zero matched.
#include <fmt/format.h>

#include "dashboard/users/organisation.hpp"
#include "dashboard/users/store_access.hpp"

namespace orv::dashboard::users {
namespace {

using docstore::Document;

// A rename that finds its entry moved (a removal before it) looks again; each try follows a
// change someone else made, so a few are always enough in practice.
constexpr int kRegisterTries = 8;

Error RegisterChangedMeanwhile() {
  return Error("the API register kept changing meanwhile", ErrorKind::kFailedPrecondition);
}

// The register stored as null (an organisation without APIs) becomes an empty list, which
// $addToSet can extend.
Status MakeRegisterAList(docstore::Collection& coll, const record::ObjectId& id) {
  auto made = coll.UpdateMany(Document{{"_id", id}, {"apis", nullptr}},
                             Document{{"$set", Document{{"apis", docstore::Array{}}}}});
  if (!made) return std::unexpected(made.error());
  return Ok();
}

}  // namespace

Status OrganisationDocument::RegisterApi(const ApiDocument& api) {
  auto coll = OpenCollection(kOrganisationsCollection);
  if (!coll) return StoreFailure(coll.error());
  for (int attempt = 0; attempt < kRegisterTries; ++attempt) {
    if (auto listed = MakeRegisterAList(**coll, Id); !listed) return StoreFailure(listed.error());
    auto added = (*coll)->UpdateMany(
        Document{{"_id", Id}, {"apis.api_id", Document{{"$ne", api.APIID}}}},
        Document{{"$addToSet", Document{{"apis", docstore::ToDocument(api)}}}});
    if (!added) return StoreFailure(added.error());
    if (added->matched == 1) {
      if (!RemoveApiReference(api.APIID)) Apis.push_back(api);
      return Ok();
    }
    // The organisation holds an entry of this API already (or is gone): rename it where it is.
    OrganisationDocument stored;
    if (auto found = stored.GetById(Id.Hex()); !found) return found;
    std::size_t at = 0;
    while (at < stored.Apis.size() && stored.Apis[at].APIID != api.APIID) ++at;
    if (at == stored.Apis.size()) continue;  // removed meanwhile: add it again
    if (stored.Apis[at].ApiHumanName != api.ApiHumanName) {
      auto renamed = (*coll)->UpdateMany(
          Document{{"_id", Id}, {fmt::format("apis.{}.api_id", at), api.APIID}},
          Document{{"$set", Document{{fmt::format("apis.{}.api_human_name", at), api.ApiHumanName}}}});
      if (!renamed) return StoreFailure(renamed.error());
      if (renamed->matched != 1) continue;  // the entry moved meanwhile
      stored.Apis[at].ApiHumanName = api.ApiHumanName;
    }
    Apis = std::move(stored.Apis);
    return Ok();
  }
  return std::unexpected(RegisterChangedMeanwhile());
}

Status OrganisationDocument::UnregisterApi(std::string_view api_id) {
  auto coll = OpenCollection(kOrganisationsCollection);
  if (!coll) return StoreFailure(coll.error());
  auto pulled = (*coll)->UpdateMany(
      Document{{"_id", Id}, {"apis.api_id", std::string(api_id)}},
      Document{{"$pull", Document{{"apis", Document{{"api_id", std::string(api_id)}}}}}});
  if (!pulled) return StoreFailure(pulled.error());
  RemoveApiReference(api_id);
  return Ok();
}

}  // namespace orv::dashboard::users
