/*
 * Holds the parts of a key read that need no store access, so that the caller decides how the
 * counters are fetched. The caller lists the counters with DetailCounters, reads one value for
 * each, and hands both lists to DetailAnswer. The two functions are tied by position: the
 * session's quotas and access rights must not change between the calls, or values would land on
 * the wrong right.
 */
#include "gatewaylib/controlapi/key_detail.hpp"

#include <algorithm>
#include <charconv>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/config/key_logging.hpp"
#include "gatewaylib/controlapi/common.hpp"
#include "gatewaylib/storage/key_hash.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

// A counter's used requests; text that is not a number counts as 0.
std::int64_t CounterValue(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must also reach the end of the text, or "12x" would count as 12. Empty and overflowing
  // text gives 0 too.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

std::optional<Answer> RefusedByHash(bool by_hash) {
  if (by_hash && !config::Global()->HashKeys) {
    return ErrorAnswer(400, "Key requested by hash but key hashing is not enabled");
  }
  return std::nullopt;
}

std::string CounterHash(const std::string& key_name, bool by_hash) {
  return by_hash ? key_name : storage::HashKey(key_name);
}

std::vector<DetailCounter> DetailCounters(const user::SessionState& session,
                                          const std::string& hash) {
  std::vector<DetailCounter> counters;
  if (session.QuotaMax != -1) counters.push_back({"quota-" + hash, ""});
  for (const auto& [id, right] : session.AccessRights) {
    // Limits of -1 and 0 get no counter. With hash "h", scope "a" gives "quota-a-h"; without a
    // scope the name is "quota-h", the same as the key's own counter.
    if (!right.Limit || right.Limit->QuotaMax == -1 || right.Limit->QuotaMax == 0) continue;
    std::string scope = right.AllowanceScope.empty() ? "" : right.AllowanceScope + "-";
    counters.push_back({"quota-" + scope + hash, id});
  }
  return counters;
}

Answer DetailAnswer(user::SessionState& session, const std::string& key_name,
                    const std::vector<DetailCounter>& counters,
                    const std::vector<Result<std::string>>& values) {
  std::size_t at = 0;
  // The same test as in DetailCounters: when it holds, the first value belongs to the key itself.
  if (session.QuotaMax != -1) {
    const auto& used = values[at];
    if (!used) {
      if (log::Get().Enabled(log::Level::Info)) {
        ApiLog()
            .WithField("key", config::ObfuscateKey(counters[at].name))
            .WithField("message", used.error().message)
            .WithField("status", "ok")
            .Info("Can't retrieve key quota");
      }
    } else {
      // A maximum of 100 with 30 used leaves 70; with 130 used it leaves 0, not -30.
      session.QuotaRemaining = std::max<std::int64_t>(0, session.QuotaMax - CounterValue(*used));
    }
    ++at;
  }
  for (auto& [id, right] : session.AccessRights) {
    // Counters follow the map's order but skip some rights, so a right that is not the next
    // counter's has none and keeps its limit as it is.
    if (at == counters.size() || counters[at].api_id != id) continue;
    const auto& used = values[at++];
    if (!used) {
      // An unread counter shows the full quota here, while the key's own QuotaRemaining above is
      // left unchanged.
      right.Limit->QuotaRemaining = right.Limit->QuotaMax;
      ApiLog()
          .WithField("apiID", id)
          .WithField("key", config::ObfuscateKey(key_name))
          .WithError(used.error().message)
          .Info("Can't retrieve api limit quota");
      continue;
    }
    right.Limit->QuotaRemaining =
        std::max<std::int64_t>(0, right.Limit->QuotaMax - CounterValue(*used));
  }
  if (log::Get().Enabled(log::Level::Info)) {
    ApiLog()
        .WithField("key", config::ObfuscateKey(key_name))
        .WithField("status", "ok")
        .Info("Retrieved key detail.");
  }
  return Reply(200, session);
}

}  // namespace orv::gatewaylib::controlapi
