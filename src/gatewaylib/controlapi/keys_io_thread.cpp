/*
 * Runs a key read or a key creation as a chain of steps driven by reply callbacks, so the calling
 * thread is free while Redis works. KeyRead fetches the record with its main counter, then other
 * counters if the record shows them, and may start over once under another name. Creation sends
 * one batch for an API and begins the next from the callback of the one before. The callbacks hold
 * a shared pointer to the chain, which keeps its state alive until it answers. Requests these
 * chains do not cover are handed to a worker.
 */
#include "gatewaylib/controlapi/keys_io_thread.hpp"

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/controlapi/io_thread_answer.hpp"
#include "gatewaylib/controlapi/key_create.hpp"
#include "gatewaylib/controlapi/key_detail.hpp"
#include "gatewaylib/controlapi/key_write.hpp"
#include "gatewaylib/controlapi/keys.hpp"
#include "gatewaylib/request/real_ip.hpp"
#include "gatewaylib/session/apply_policies.hpp"
#include "gatewaylib/session/lifetime.hpp"
#include "gatewaylib/session/pipelined_sessions.hpp"
#include "gatewaylib/storage/io_thread_redis.hpp"
#include "gatewaylib/storage/pipelined_replies.hpp"
#include "platform/redis/pipelined_connection.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::redis::PipelinedConnection;
using RedisCommand = platform::redis::Command;
using RedisReply = platform::redis::Reply;
using Replies = std::vector<Result<RedisReply>>;

// One batch of commands on the pipelined connection; `done` gets their replies in order, each
// as the blocking client gives it, on the connection's thread.
class Batch final : public PipelinedConnection::Waiter {
 public:
  using Done = std::function<void(Replies)>;

  static void Send(PipelinedConnection& connection, const std::vector<RedisCommand>& commands,
                   Done done) {
    // Nothing here holds the batch after the return, so the reply slots last as long as the
    // connection keeps the pointer it is given.
    auto batch = std::make_shared<Batch>(commands.size(), std::move(done));
    connection.Send(commands, batch->replies_, batch);
  }

  Batch(std::size_t count, Done done) : replies_(count), done_(std::move(done)) {}

  void Replied(Status status) override {
    Replies results;
    results.reserve(replies_.size());
    // The batch has one status, joined here to each reply. A failed batch thus still gives one
    // result for each command, and callbacks may index the results by command position.
    for (auto& reply : replies_) results.push_back(storage::ReplyAsDone(status, std::move(reply)));
    done_(std::move(results));
  }

 private:
  std::vector<RedisReply> replies_;
  Done done_;
};

// The pointer is not checked, so a request may come here only after KeysServedOnIoThread has found
// a connection for the same io_context.
PipelinedConnection& ThreadRedis(const Request& request) {
  return *storage::IoThreadRedis(*request.io_context, config::Global());
}

// A key read: the record (and, in the same batch, the key's own quota counter, which most
// records show), then any other counter the record shows; made again under the path's name
// when RetryUnderPathName says so.
class KeyRead final : public std::enable_shared_from_this<KeyRead> {
 public:
  // services_ must stay declared before api_, whose initialiser reads it. Any non-empty `hashed`
  // asks by hash, even "0".
  KeyRead(std::shared_ptr<const NodeServices> services, Request& request, Response& response)
      : services_(std::move(services)),
        redis_(ThreadRedis(request)),
        later_(request, response),
        path_name_(request.Param("keyName")),
        key_name_(RequestedKey(request)),
        api_(services_->ApiSpec(request.Query("api_id"))),
        hashed_(!request.Query("hashed").empty()) {}

  void Start() { Attempt(key_name_); }

 private:
  void Attempt(const std::string& name) {
    if (auto refused = RefusedByHash(hashed_)) return Done(*refused);
    name_ = name;
    hash_ = CounterHash(name, hashed_);
    read_ = session::PipelinedDetail(*services_->keys, api_ ? api_->OrgID : std::string(), name,
                                    hashed_);
    // RecordRead relies on this order: reply 0 is the record, reply 1 the key's own counter.
    Batch::Send(redis_, {read_.command, {"GET", OwnCounter()}},
                [self = shared_from_this()](Replies replies) { self->RecordRead(replies); });
  }

  // RecordRead looks for this name among those DetailCounters gives, so the spelling must agree:
  // "quota-ab" for hash "ab". Otherwise reply 1 would go unused.
  std::string OwnCounter() const { return "quota-" + hash_; }

  void RecordRead(Replies& replies) {
    auto found = session::DetailFromReply(read_, std::move(replies[0]));
    if (!found) return Done(ErrorAnswer(404, "Key not found"));
    (void)session::ApplyPolicies(*found, *session::Policies(), api_.get());
    session_ = std::move(*found);
    counters_ = DetailCounters(session_, hash_);
    // values_[i] belongs to counters_[i]. With counters "quota-h" and "quota-s1-h" for hash h,
    // value 0 comes from reply 1 of the first batch and unread_ becomes {1}, so reply 0 of the
    // second batch goes to values_[1].
    values_.assign(counters_.size(), Result<std::string>());
    std::vector<RedisCommand> reads;
    for (std::size_t i = 0; i < counters_.size(); ++i) {
      if (counters_[i].name == OwnCounter()) {
        values_[i] = storage::RawValue(replies[1]);
      } else {
        reads.push_back({"GET", counters_[i].name});
        unread_.push_back(i);
      }
    }
    if (reads.empty()) return Done(DetailAnswer(session_, name_, counters_, values_));
    Batch::Send(redis_, reads, [self = shared_from_this()](Replies counters) {
      self->CountersRead(counters);
    });
  }

  void CountersRead(Replies& replies) {
    for (std::size_t i = 0; i < unread_.size(); ++i) {
      values_[unread_[i]] = storage::RawValue(std::move(replies[i]));
    }
    // Done may begin a second attempt, and RecordRead appends to unread_; an index left over would
    // upset the pairing of replies and counters.
    unread_.clear();
    Done(DetailAnswer(session_, name_, counters_, values_));
  }

  // Refusals, misses and found records all end here. retried_ is set before the new attempt, so
  // the second answer is given even if it too would call for a retry.
  void Done(const Answer& answer) {
    if (!retried_ && RetryUnderPathName(answer)) {
      retried_ = true;
      return Attempt(path_name_);
    }
    later_.Give(answer);
  }

  std::shared_ptr<const NodeServices> services_;
  PipelinedConnection& redis_;
  LaterAnswer later_;
  const std::string path_name_;
  const std::string key_name_;
  const std::shared_ptr<const apidef::APIDefinition> api_;
  const bool hashed_;
  bool retried_ = false;
  // The attempt under way.
  std::string name_;
  std::string hash_;
  session::DetailRead read_;
  user::SessionState session_;
  std::vector<DetailCounter> counters_;
  std::vector<Result<std::string>> values_;
  std::vector<std::size_t> unread_;
};

// A creation's writes, API by API as CreateKeyHandler makes them: for each, the reset of the
// key's quota counters (unless the API keeps them), the record and the notice to the other nodes
// in one batch; a write that fails ends the creation there.
class Creation final : public std::enable_shared_from_this<Creation> {
 public:
  Creation(std::shared_ptr<const NodeServices> services, Request& request, Response& response,
           std::string key, user::SessionState session)
      : services_(std::move(services)),
        redis_(ThreadRedis(request)),
        later_(request, response),
        key_(std::move(key)),
        session_(std::move(session)),
        user_ip_(request::RequestIPHops(request)) {}

  void Start() {
    ResetAPILimits(session_.AccessRights);
    // The IDs are copied because StoreNext hands session_ to ApplyPolicies between writes and must
    // not walk a map that may change. CreationWaits has ruled out an empty map, with which success
    // would be answered without a write.
    for (const auto& [api_id, right] : session_.AccessRights) api_ids_.push_back(api_id);
    StoreNext();
  }

 private:
  void StoreNext() {
    if (at_ == api_ids_.size()) return later_.Give(Created(key_, session_, user_ip_));
    const auto& keys = *services_->keys;
    auto api = services_->ApiSpec(api_ids_[at_++]);
    std::vector<RedisCommand> commands;
    // The record's policies set no key lifetime (checked before): ApplyPolicyKeyExpiry would
    // change nothing.
    if (!api || !api->DontSetQuotasOnCreate) {
      commands.push_back(session::PipelinedQuotaReset(key_, session_, false));
      // Set before the record is built below, so that the stored copy has it: at time 1000 with a
      // renewal rate of 60 it becomes 1060.
      session_.QuotaRenews = NowUnix() + session_.QuotaRenewalRate;
    }
    std::int64_t lifetime = -1;
    // For an API that is not loaded no policies are applied and the lifetime stays -1, yet the
    // record is written.
    if (api) {
      if (auto applied = session::ApplyPolicies(session_, *session::Policies(), api.get());
          !applied) {
        return Fail(std::move(commands), CreateFailed(applied.error().message));
      }
      lifetime = session::Lifetime(session_, api->SessionLifetime, *config::Global());
    }
    write_ = session::PipelinedUpdate(keys, key_, session_, lifetime, false);
    // This is 1 when a quota reset leads the batch and 0 when not. Written gets the replies from
    // here on, so the outcome of the reset does not decide that of the creation.
    const std::size_t first = commands.size();
    commands.insert(commands.end(), write_.commands.begin(), write_.commands.end());
    Batch::Send(redis_, commands, [self = shared_from_this(), first](Replies replies) {
      self->Written(std::span<const Result<RedisReply>>(replies).subspan(first));
    });
  }

  void Written(std::span<const Result<RedisReply>> replies) {
    Status stored = session::UpdateDone(write_, replies);
    // Writes already made for earlier APIs are not undone.
    if (!stored) return later_.Give(CreateFailed(stored.error().message));
    StoreNext();
  }

  // The quota reset already made for this API still goes out before the failure is answered.
  void Fail(std::vector<RedisCommand> commands, Answer failure) {
    if (commands.empty()) return later_.Give(failure);
    Batch::Send(redis_, commands, [self = shared_from_this(), failure](Replies) {
      self->later_.Give(failure);
    });
  }

  std::shared_ptr<const NodeServices> services_;
  PipelinedConnection& redis_;
  LaterAnswer later_;
  const std::string key_;
  user::SessionState session_;
  const std::string user_ip_;
  std::vector<std::string> api_ids_;
  std::size_t at_ = 0;
  // A member because UpdateDone needs it once the replies are in, after StoreNext has returned.
  session::PipelinedWrite write_;
};

// Whether the rest of a creation (the record named and stamped) needs a worker.
bool CreationWaits(const user::SessionState& session) {
  return !session.BasicAuthData.Password.empty() || session.AccessRights.empty() ||
         PolicySetsKeyExpiry(session, *session::Policies());
}

}  // namespace

bool KeysServedOnIoThread(const NodeServices& services, const Request& request, bool writes) {
  // The null test must come before the store is dereferenced. Background writing rules out a
  // creation but not a read.
  if (!services.keys || session::PipelinedStore(*services.keys) == nullptr) return false;
  if (writes && session::WritesInBackground()) return false;
  return storage::IoThreadRedis(*request.io_context, config::Global()) != nullptr;
}

void KeyReadOnIoThread(std::shared_ptr<const NodeServices> services, Request& request,
                       Response& response) {
  // The listing, for example, is a GET without a key name. The worker uses request and response by
  // reference, so both must outlive this call.
  if (request.method != "GET" || request.Param("keyName").empty()) {
    return AnswerOnWorker(request, response, [services, &request, &response] {
      KeyHandler(*services, request, response);
    });
  }
  std::make_shared<KeyRead>(std::move(services), request, response)->Start();
}

void CreateKeyOnIoThread(std::shared_ptr<const NodeServices> services, Request& request,
                         Response& response) {
  user::SessionState session;
  if (!DecodeNewKey(request, session)) return DoJSONWrite(response, Unmarshalling());
  if (!session.Certificate.empty()) {
    // The key named after the certificate is looked up first.
    return AnswerOnWorker(request, response, [services, &request, &response] {
      CreateKeyHandler(*services, request, response);
    });
  }
  std::string key = NameNewKey(session);
  StampNewKey(session);
  if (CreationWaits(session)) {
    // The name has been made and the session stamped, so the worker gets both and takes up the
    // work after that point instead of starting from the request.
    return AnswerOnWorker(request, response, [services, &request, &response, key,
                                              session = std::move(session)]() mutable {
      DoJSONWrite(response,
                  StoreAndAnswer(*services, key, session, request::RequestIPHops(request)));
    });
  }
  std::make_shared<Creation>(std::move(services), request, response, std::move(key),
                             std::move(session))
      ->Start();
}

}  // namespace orv::gatewaylib::controlapi
