/*
 * Turns one posted form into a chain of in-process calls: organisation, administrator, password,
 * sign-in. The later steps need ids returned by the earlier ones, so the order is fixed. The
 * creation and password handlers answer into a recorder, and their results are examined here; only
 * the sign-in handler writes to the browser's response. The organisation count is checked once
 * before any waiting and again under the mutex and the Redis claim, and that second check decides
 * whether to create. Password and sign-in run after both guards are released, because by then the
 * new organisation already closes the page to others.
 */
#include "dashboard/pages/bootstrap_page.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "dashboard/pages/login.hpp"
#include "dashboard/pages/page_templates.hpp"
#include "dashboard/pages/response_recorder.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/user.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::pages {

namespace router = platform::router;
namespace http = platform::http;
using web::PlainTextError;
using web::Redirect;
using web::UserSession;

namespace {


log::Entry BootstrapPageLog() { return log::Shared().WithField("prefix", "dashboard"); }

constexpr std::string_view kFailed = "/bootstrap?fail=true";
// A waiter notices a released claim after at most about 50 ms plus one Redis round trip.
constexpr auto kClaimPoll = std::chrono::milliseconds(50);

// The set-up's exclusive right to create the first organisation, across every dashboard on
// the same Redis; released (only if still held) when it goes out of scope.
class SetupClaim {
 public:
  // Waits up to kBootstrapClaimWait for the claim.
  static Result<SetupClaim> Acquire() {
    SetupClaim claim;
    // A steady clock keeps the wait independent of changes to the system time. The deadline is
    // tested only after a failed attempt, so even a zero wait would try once.
    const auto deadline = std::chrono::steady_clock::now() + kBootstrapClaimWait;
    while (true) {
      auto won = services::RedisConn.SetKeyIfAbsent(kBootstrapClaimKey, claim.token_,
                                                    kBootstrapClaimLifetime);
      // A Redis error ends the wait at once; only a claim that somebody else holds is worth
      // polling for.
      if (!won) return std::unexpected(won.error());
      if (*won) {
        // Set only after winning, so the destructor of a claim that timed out never contacts
        // Redis.
        claim.held_ = true;
        return claim;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return Fail("another first-run set-up is still in progress");
      }
      std::this_thread::sleep_for(kClaimPoll);
    }
  }
  // Clearing the source's flag leaves exactly one object responsible for the key. Otherwise the
  // moved-from claim would also try a release in its destructor, with a token it no longer owns.
  SetupClaim(SetupClaim&& other) noexcept
      : token_(std::move(other.token_)), held_(std::exchange(other.held_, false)) {}
  SetupClaim& operator=(SetupClaim&&) = delete;
  ~SetupClaim() {
    if (!held_) return;
    // The token decides whether the key is still ours. If the lifetime ran out and another
    // dashboard claimed the key, the values differ and its claim stays. A destructor cannot return
    // an error, so a failed release is logged and the key is left to expire.
    if (auto released = services::RedisConn.DeleteKeyIfValue(kBootstrapClaimKey, token_);
        !released) {
      BootstrapPageLog()
          .WithError(released.error().message)
          .Error("Could not release the set-up claim");
    }
  }

 private:
  // A fresh random token per claim is what tells this holder from any other user of the same key.
  SetupClaim() : token_(uuid::NewV4()) {}
  std::string token_;
  bool held_ = false;
};

// Within this process one set-up at a time; the claim covers the other processes.
std::mutex& SetupMutex() {
  static std::mutex mu;
  return mu;
}

// Runs an admin-API creation handler on `body` and returns the "Meta" member of a 200 answer,
// or why there is none.
Result<record::Json> CreatedMeta(const HandlerOf<AdminContext>& handler, std::string body,
                                 std::string_view handler_name) {
  if (!handler) return Fail("the " + std::string(handler_name) + " handler is not registered");
  ResponseRecorder rec(std::move(body));
  rec.Run<AdminContext>(handler);
  // The body is parsed before the status is looked at, so a failing answer that is not JSON is
  // reported as a parse error, while one with a JSON object is reported by its status.
  auto reply = record::ParseJson(rec.Body());
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return Fail("the answer is not a JSON object");
  if (rec.Status() != 200) return Fail("status " + std::to_string(rec.Status()));
  auto meta = reply->find("Meta");
  if (meta == reply->end()) return Fail("the answer has no Meta member");
  return *meta;
}

// Creates the organisation; its id, or empty text when that failed (logged).
std::string CreateOrganisation(const BootstrapOperations& ops, const http::Request& form) {
  users::OrganisationDocument org;
  org.OwnerName = form.FormValue("owner_name");
  org.OwnerSlug = form.FormValue("owner_slug");
  org.CNAMEEnabled = true;
  auto meta = CreatedMeta(ops.CreateOrganisation, record::ToJson(org), "organisation");
  std::string why;
  if (!meta) {
    why = meta.error().message;
  } else if (!meta->is_string() || meta->get<std::string>().empty()) {
    why = "the answer names no organisation id";
  } else {
    return meta->get<std::string>();
  }
  BootstrapPageLog().Error("Couldn't create organisation: " + why);
  return "";
}

// Creates the administrator; its id, or empty text when that failed (logged).
std::string CreateAdministrator(const BootstrapOperations& ops, const http::Request& form,
                                const std::string& org_id) {
  users::User user;
  user.EmailAddress = form.FormValue("email_address");
  user.FirstName = form.FormValue("first_name");
  user.LastName = form.FormValue("last_name");
  user.Active = true;
  user.OrgID = org_id;
  auto meta = CreatedMeta(ops.CreateUser, record::ToJson(user), "user");
  std::string why;
  if (!meta) {
    // The tests run left to right: the id is looked up only in an object that contains it, and
    // read as text only when it is a string.
    why = meta.error().message;
  } else if (!meta->is_object() || !meta->contains("id") || !(*meta)["id"].is_string()) {
    why = "the answer holds no user";
  } else {
    return (*meta)["id"].get<std::string>();
  }
  BootstrapPageLog().Error("Couldn't create user: " + why);
  return "";
}

// Sets the administrator's first password as the administrator would; false when refused.
bool SetPassword(const BootstrapOperations& ops, const std::string& user_id,
                 const std::string& password) {
  // No browser session exists yet, so one is made up around the stored user. The handler then sees
  // the new administrator both as the caller and, through userId, as the account to change.
  auto session = std::make_shared<UserSession>();
  if (!session->UserData.GetById(user_id)) {
    BootstrapPageLog().Error("Couldn't set user password: the new user cannot be loaded");
    return false;
  }
  // Building the body from a JSON value escapes quotes and backslashes in the password, which
  // pasted text would not.
  ResponseRecorder rec(record::DumpJson(record::Json{{"new_password", password}}));
  rec.SetParam("userId", user_id);
  rec.SetSession(std::move(session));
  if (ops.UpdateUserPassword) rec.Run<APIContext>(ops.UpdateUserPassword);
  if (!ops.UpdateUserPassword || rec.Status() != 200) {
    BootstrapPageLog().Error("Couldn't set user password: " + rec.Body());
    return false;
  }
  return true;
}

// Signs the administrator in with the form's credentials; the sign-in answers `response`.
void SignIn(const http::Request& original, http::Response& response, const std::string& org_id) {
  // The sign-in handler gets a request of its own because its field names differ from this form's:
  // email_address becomes username, and orgid is added. The client's address and forwarding header
  // are carried over so that they still describe the browser.
  http::Request request;
  request.method = "POST";
  request.path = "/login";
  request.remote_addr = original.remote_addr;
  if (auto forwarded = original.headers.Get("X-Forwarded-For"); !forwarded.empty()) {
    request.headers.Set("X-Forwarded-For", forwarded);
  }
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  // Each value is escaped before joining. Unescaped, a password such as a&b would end at a, and a
  // plus sign would be read as a space.
  request.body = "username=" + percent::QueryEscape(original.FormValue("email_address")) +
                 "&password=" + percent::QueryEscape(original.FormValue("password")) +
                 "&orgid=" + percent::QueryEscape(org_id);
  router::Exchange exchange(request, response);
  Context ctx(exchange);
  LoginHandler(ctx);
}

void ShowForm(Context& ctx) {
  indexData data;
  data.Fail = ctx.Request().HasQuery("fail");
  RenderPage(ctx.Response(), "_bootstrap.html", record::ToJsonValue(data));
}

// True while no organisation exists; otherwise answers the request itself (a redirect to "/",
// or 500 when the organisations cannot be counted) and gives false.
bool SetUpOpen(Context& ctx) {
  auto count = users::CountOrganisations();
  // A failed count must stay distinct from zero, since zero opens the set-up.
  if (!count) {
    BootstrapPageLog().WithError(count.error().message).Error("Could not count organisations");
    PlainTextError(ctx.Response(), "Could not count organisations", 500);
    return false;
  }
  if (*count > 0) {
    Redirect(ctx.Response(), "/");
    return false;
  }
  return true;
}

}  // namespace

// Lookups that find nothing leave the member empty; CreatedMeta and SetPassword test for that
// before calling.
BootstrapOperations BootstrapOperationsFrom(const Registry& registry) {
  BootstrapOperations ops;
  if (auto* h = registry.FindHandler<AdminContext>("CreateOrganisation"))
    ops.CreateOrganisation = *h;
  if (auto* h = registry.FindHandler<AdminContext>("CreateUser")) ops.CreateUser = *h;
  if (auto* h = registry.FindHandler<APIContext>("UpdateUserPassword")) ops.UpdateUserPassword = *h;
  return ops;
}

void Bootstrap(Context& ctx, const BootstrapOperations& operations) {
  if (!SetUpOpen(ctx)) return;
  const http::Request& form = ctx.Request();
  if (form.method != "POST") return ShowForm(ctx);

  std::string org_id;
  std::string user_id;
  {
    // The mutex comes first so that threads of this process queue here instead of polling Redis
    // against each other. Destruction runs in reverse: the claim is released before the mutex, so
    // the next thread finds the key free.
    std::lock_guard local(SetupMutex());
    auto claim = SetupClaim::Acquire();
    if (!claim) {
      BootstrapPageLog()
          .WithError(claim.error().message)
          .Error("Couldn't claim the first-run set-up");
      return Redirect(ctx.Response(), kFailed);
    }
    // Another set-up may have finished while this one waited.
    if (!SetUpOpen(ctx)) return;
    org_id = CreateOrganisation(operations, form);
    if (org_id.empty()) return Redirect(ctx.Response(), kFailed);
    user_id = CreateAdministrator(operations, form, org_id);
    if (user_id.empty()) return Redirect(ctx.Response(), kFailed);
  }
  // A refused password does not stop the set-up, as the account already exists. The sign-in is
  // still attempted, and its own answer tells the browser the outcome.
  if (!SetPassword(operations, user_id, form.FormValue("password"))) {
    BootstrapPageLog().Warn("You will have problem while logging in");
  }
  SignIn(form, ctx.Response(), org_id);
}

}  // namespace orv::dashboard::pages
