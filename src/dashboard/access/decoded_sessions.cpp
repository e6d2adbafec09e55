#include "dashboard/access/decoded_sessions.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace orv::dashboard::access {

namespace {

std::atomic<std::uint64_t> decoded_sessions_made{0};

}  // namespace

struct DecodedSessions::ThreadEntry {
  std::uint64_t owner = 0;  // the serial of the store it was decoded for; 0: empty
  std::string token;
  std::string stored;
  SharedSession session;
  bool under_access_key = false;
};

// A thread's memo: one entry per place, a later token of the same place takes it over. The
// place is chosen from the token's last eight bytes (tokens are random text): a place shared
// costs a decode from the shared map, never a wrong answer.
DecodedSessions::ThreadEntry& DecodedSessions::ThreadEntryAt(std::string_view token) {
  constexpr unsigned kPlaceBits = 5;
  thread_local std::array<ThreadEntry, std::size_t{1} << kPlaceBits> entries;
  std::uint64_t tail = token.size();
  if (token.size() >= sizeof tail) {
    // The usual token: a load of a fixed size, not a call to copy a counted one.
    std::memcpy(&tail, token.data() + token.size() - sizeof tail, sizeof tail);
  } else {
    std::memcpy(&tail, token.data(), token.size());
  }
  return entries[(tail * 0x9E3779B97F4A7C15ull) >> (64 - kPlaceBits)];
}

DecodedSessions::DecodedSessions(std::size_t capacity)
    : capacity_(capacity), serial_(decoded_sessions_made.fetch_add(1) + 1) {}

DecodedSessions::ThreadEntry* DecodedSessions::ThreadEntryFor(std::string_view token) const {
  ThreadEntry& entry = ThreadEntryAt(token);
  return entry.owner == serial_ && entry.token == token ? &entry : nullptr;
}

void DecodedSessions::KeepOnThread(std::string_view token, std::string_view stored,
                                   const SharedSession& session, bool under_access_key) const {
  ThreadEntry& entry = ThreadEntryAt(token);
  entry.owner = serial_;
  entry.token.assign(token);
  entry.stored.assign(stored);
  // The thread's handle owns the shared one: copies handed out here count in a block of this
  // thread's own, so that I/O threads serving the same session at once do not pass one use
  // count back and forth.
  entry.session = SharedSession(std::make_shared<SharedSession>(session), session.get());
  entry.under_access_key = under_access_key;
}

std::size_t DecodedSessions::TokenHash::operator()(std::string_view s) const {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = s.size() * kMultiplier;
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    mix(word);
  }
  if (at < s.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + at, s.size() - at);
    mix(word);
  }
  return static_cast<std::size_t>(hash);
}

Result<SharedSession> DecodedSessions::Decode(std::string_view token, std::string_view stored) {
  if (capacity_ == 0) {
    auto session = web::DecodeUserSession(stored);
    if (!session) return std::unexpected(session.error());
    return std::make_shared<const web::UserSession>(std::move(*session));
  }
  if (const ThreadEntry* mine = ThreadEntryFor(token); mine && mine->stored == stored) {
    return mine->session;
  }
  {
    std::lock_guard lock(mu_);
    if (auto it = decoded_.find(token); it != decoded_.end() && it->second.stored == stored) {
      KeepOnThread(token, stored, it->second.session, it->second.under_access_key);
      return it->second.session;
    }
  }
  auto session = web::DecodeUserSession(stored);
  if (!session) return std::unexpected(session.error());
  auto shared = std::make_shared<const web::UserSession>(std::move(*session));
  const bool under_access_key = shared->UserData.AccessKey == token;
  KeepOnThread(token, stored, shared, under_access_key);
  std::lock_guard lock(mu_);
  auto it = decoded_.find(token);
  if (it != decoded_.end()) {
    it->second = Entry{std::string(stored), shared, under_access_key};
    return shared;
  }
  if (decoded_.size() >= capacity_) decoded_.erase(decoded_.begin());
  decoded_.emplace(std::string(token), Entry{std::string(stored), shared, under_access_key});
  return shared;
}

DecodedSessions::Kind DecodedSessions::LastKindUnder(std::string_view token) const {
  auto kind = [](bool under_access_key) {
    return under_access_key ? Kind::kAccessKeySession : Kind::kDashboardSession;
  };
  // What this thread decoded last under the token; another thread's later decode of it is
  // seen once this thread reads the token's new text.
  if (const ThreadEntry* mine = ThreadEntryFor(token)) return kind(mine->under_access_key);
  std::lock_guard lock(mu_);
  auto it = decoded_.find(token);
  return it != decoded_.end() ? kind(it->second.under_access_key) : Kind::kUnknown;
}

std::size_t DecodedSessions::Size() const {
  std::lock_guard lock(mu_);
  return decoded_.size();
}

}  // namespace orv::dashboard::access
