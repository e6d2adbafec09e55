// The webhook store: "orv_webhooks".
#include "dashboard/apis/hook_reference.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/users/store_access.hpp"  // the stored form of the schema marker
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis {
namespace {

namespace docstore = platform::docstore;
using docstore::Document;
using record::ObjectId;
using services::LoadRecord;
using services::OpenCollection;
using services::StoreFailure;

auto WebhookStoreLog() { return orv::log::Get().WithField("prefix", "webhooks"); }

Document ById(const ObjectId& id) { return Document{{"_id", id}}; }

}  // namespace

// Fills Hooks with the organisation's webhooks; an empty org_id leaves the filter empty and lists
// those of every organisation. Records are gathered in a local list first, so a failed query, or
// one document that does not load, ends the call with Hooks as it was.
Status WebHooks::GetHooks(std::string_view org_id) {
  Document filter;
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  auto coll = OpenCollection(kWebhooksCollection);
  auto docs =
      coll ? (*coll)->Find(filter) : Result<std::vector<Document>>(std::unexpected(coll.error()));
  Status st = docs ? Ok() : Status(std::unexpected(docs.error()));
  decltype(Hooks) hooks;
  if (st) {
    // Marked before the loop, so a query without a match still gives a set, empty list, written as
    // "hooks":[].
    hooks.MarkSet();
    hooks.reserve(docs->size());
    for (const auto& doc : *docs) {
      WebHookHandlerConf hook;
      st = LoadRecord(doc, hook);
      if (!st) break;
      hooks.push_back(std::move(hook));
    }
  }
  if (!st) {
    WebhookStoreLog()
        .WithError(st.error().message)
        .Error("Something went wrong, couldn't get Hooks list");
    return StoreFailure(st.error());
  }
  Hooks = std::move(hooks);
  return Ok();
}

Status WebHookHandlerConf::GetByID(std::string_view org_id, std::string_view id) {
  auto oid = ObjectId::FromHex(id);
  // A malformed id gets the same not-found answer as an unknown one and does not reach the store.
  if (!ObjectId::IsHex(id) || !oid) return std::unexpected(docstore::NotFoundError());
  Document query{{"_id", *oid}};
  if (!org_id.empty()) query.Append("org_id", std::string(org_id));
  WebhookStoreLog().Debug("Webhook query: " + docstore::ToExtendedJson(query));
  auto coll = OpenCollection(kWebhooksCollection);
  auto doc = coll ? (*coll)->FindOne(query) : Result<Document>(std::unexpected(coll.error()));
  Status st = doc ? LoadRecord(*doc, *this) : Status(std::unexpected(doc.error()));
  if (st) return Ok();
  // Not found is an ordinary answer and goes back without an error line in the log.
  if (docstore::IsNotFound(st.error())) return st;
  WebhookStoreLog()
      .WithError(st.error().message)
      .Error("Something went wrong, couldn't get Webhook detail");
  return StoreFailure(st.error());
}

// Answers the record's own Id, not the one InsertOne reports. With Id unset the document is stored
// all the same but the answer is "", so a caller that needs the id must set one first.
Result<std::string> WebHookHandlerConf::Add() const {
  auto coll = OpenCollection(kWebhooksCollection);
  auto inserted = coll ? (*coll)->InsertOne(docstore::ToDocument(*this))
                       : Result<docstore::Value>(std::unexpected(coll.error()));
  if (!inserted) {
    WebhookStoreLog().WithError(inserted.error().message).Error("Insert failed for Webhook ");
    return StoreFailure(inserted.error());
  }
  return Id.Hex();
}

// Writes the whole document, not the changed fields: whatever is unset in this record is lost from
// the store, so load the record before changing part of it.
Status WebHookHandlerConf::Update() const {
  // Starts as not found, so a record without a valid Id skips the store and fails in the common
  // branch below.
  Result<docstore::UpdateResult> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kWebhooksCollection);
    done = coll ? (*coll)->ReplaceOne(ById(Id), docstore::ToDocument(*this))
                : Result<docstore::UpdateResult>(std::unexpected(coll.error()));
    // The store counts a replace that matched nothing as done; this turns it into a failure.
    if (done && done->matched == 0) done = std::unexpected(docstore::NotFoundError());
  }
  if (!done) {
    WebhookStoreLog().WithError(done.error().message).Error("Update failed for Webhook");
    return StoreFailure(done.error());
  }
  return Ok();
}

Status WebHookHandlerConf::Delete() const {
  // As in Update, an invalid Id keeps this start value and the store is not asked.
  Result<std::int64_t> done = std::unexpected(docstore::NotFoundError());
  if (Id.Valid()) {
    auto coll = OpenCollection(kWebhooksCollection);
    done =
        coll ? (*coll)->DeleteOne(ById(Id)) : Result<std::int64_t>(std::unexpected(coll.error()));
  }
  if (!done) {
    WebhookStoreLog().WithError(done.error().message).Error("Delete failed");
    return StoreFailure(done.error());
  }
  return Ok();
}

}  // namespace orv::dashboard::apis
