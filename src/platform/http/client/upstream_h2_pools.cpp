// The HTTP/2 sessions of one upstream client, by upstream (see upstream_h2.hpp).
#include <algorithm>

#include "platform/http/client/upstream_connection.hpp"
#include "platform/http/client/upstream_h2.hpp"

namespace orv::platform::http::detail {

namespace {

// Entries beyond this many are dropped once they hold nothing (no session, no dial, no recent
// HTTP/1.1 answer): upstreams met once (client certificates replaced again and again, say) are
// not kept for the client's life.
constexpr std::size_t kMostEntries = 1024;

}  // namespace

H2Pools::Offered H2Pools::Offer(const std::string& key,
                                const std::shared_ptr<H2StreamUser>& user) {
  if (entries_.size() >= kMostEntries && !entries_.contains(key)) DropEmpty();
  Entry& entry = entries_[key];
  std::erase_if(entry.sessions, [](const auto& session) { return !session->Open(); });
  // The session with the fewest streams, so that one opened while the others were full takes
  // its share. When all are full the request waits for a new connection (dialled by it, or
  // by another that came before).
  if (!entry.sessions.empty()) {
    auto least = std::min_element(
        entry.sessions.begin(), entry.sessions.end(),
        [](const auto& a, const auto& b) { return a->Streams() < b->Streams(); });
    if (!(*least)->Full()) {
      user->H2Carry(*least);
      return Offered::kCarried;
    }
  }
  if (entry.dialling) {
    entry.waiting.push_back(user);
    return Offered::kWaiting;
  }
  if (std::chrono::steady_clock::now() < entry.http1_until) return Offered::kHttp1;
  entry.dialling = true;
  return Offered::kDialHere;
}

void H2Pools::Agreed(const std::string& key, std::shared_ptr<UpstreamConnection> connection,
                     const std::shared_ptr<H2StreamUser>& user) {
  auto session = H2Session::Start(context_, std::move(connection), options_);
  Entry& entry = entries_[key];
  entry.http1_until = {};
  entry.sessions.push_back(session);
  entry.dialling = false;
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  user->H2Carry(session);
  for (const auto& waiter : waiting) waiter->H2Carry(session);
}

void H2Pools::Declined(const std::string& key, bool http1) {
  auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  entry.dialling = false;
  if (http1) entry.http1_until = std::chrono::steady_clock::now() + options_.idle_timeout;
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  for (const auto& waiter : waiting) waiter->H2GoOn();
}

void H2Pools::DropEmpty() {
  const auto now = std::chrono::steady_clock::now();
  for (auto at = entries_.begin(); at != entries_.end();) {
    Entry& entry = at->second;
    std::erase_if(entry.sessions, [](const auto& session) { return !session->Open(); });
    const bool empty = entry.sessions.empty() && !entry.dialling && entry.waiting.empty() &&
                       entry.http1_until <= now;
    at = empty ? entries_.erase(at) : std::next(at);
  }
}

void H2Pools::CloseAll() {
  for (auto& [key, entry] : entries_) {
    for (const auto& session : entry.sessions) session->Close();
    entry.sessions.clear();
    entry.waiting.clear();
  }
}

std::size_t H2Pools::Sessions() const {
  std::size_t open = 0;
  for (const auto& [key, entry] : entries_) {
    for (const auto& session : entry.sessions) open += session->Open() ? 1 : 0;
  }
  return open;
}

}  // namespace orv::platform::http::detail
