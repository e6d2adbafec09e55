#pragma once
// The facts about one request that many of its steps read, each worked out once: the client's
// address, the version check's list verdict, the path rules that apply to the request (the
// first of each kind, and the path relative to the API's listen path they are matched against;
// found by apispec::APISpec::FirstRule), and the hash of a key taken on the I/O thread for the
// step's run on a worker.
//
// A fact that depends on what a step may change is kept with what it was worked out from, and
// worked out again once that changed: the path rules with the API, version, path and method
// they were found for (a step after a rewrite that loops back, a hook that changes the URL, or a
// loop's method sees the rules of the new path or method); the key hash with its key; the
// client's address, when a trusted proxy's "X-Real-IP" or "X-Forwarded-For" gave it, is read
// again each time it is asked for.
//
// Part of the request's context (RequestContext::Facts); its memos change through a const
// record, as a look-up that only remembers its answer does.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatewaylib/apidef/api_definition.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::ctx {

// What the version check found of the request's path under its version's lists.
enum class ListVerdict : std::uint8_t {
  kFiltered,  // not on the ignored list (or not checked): the steps check the request
  kIgnored,   // on the ignored list: the key and token checks let it pass
};

class RequestFacts {
 public:
  // request::RealIP with the node's trusted proxies.
  const std::string& ClientAddress(const platform::http::Request& request) const;

  // The hash of `key` kept by KeepKeyHash; empty for any other key. A step that found no
  // cached session on the I/O thread keeps the hash it took for its run on a worker.
  std::string_view KeptKeyHash(std::string_view key) const;
  void KeepKeyHash(std::string_view key, std::string_view hash);

  ListVerdict list_verdict = ListVerdict::kFiltered;
  bool ListIgnored() const { return list_verdict == ListVerdict::kIgnored; }

  // The path rules of one version of one API (its compiled definition) for one path and
  // method: each kind's first rule by its place in the version's list.
  static constexpr std::size_t kRuleKinds = 24;
  static constexpr std::int32_t kNoRule = -1;  // none of the kind applies
  struct PathRules {
    std::uint32_t looked = 0;  // a bit per kind looked for; `first` holds only those
    std::array<std::int32_t, kRuleKinds> first;
  };
  // The rules found so far for these: the ones kept when they are those last asked for,
  // else none yet.
  PathRules& PathRulesFor(const apidef::APIDefinition* api, const apidef::VersionInfo* version,
                          std::string_view path, std::string_view method) const;
  // The path the rules last asked for are matched against (the request's, its listen path
  // taken off, rooted), once kept: the part of the path from `at`, or a path of its own when
  // it is no part of it ("/" put in front). Empty until kept.
  std::string_view RelativePath() const;
  std::string_view KeepRelativePath(std::size_t at) const;
  std::string_view KeepRelativePath(std::string_view rooted) const;

 private:
  mutable bool client_known_ = false;
  mutable bool client_from_headers_ = false;
  mutable std::string client_;

  // The key, then its hash.
  std::string kept_key_hash_;
  std::size_t kept_key_size_ = 0;

  mutable const apidef::APIDefinition* rules_api_ = nullptr;
  mutable const apidef::VersionInfo* rules_version_ = nullptr;
  // The method, the path, then a relative path that is no part of it.
  mutable std::string rules_text_;
  mutable std::size_t rules_method_size_ = 0;
  mutable std::size_t rules_path_size_ = 0;
  // The relative path in rules_text_ (none while its size is 0: it is never empty).
  mutable std::size_t relative_at_ = 0;
  mutable std::size_t relative_size_ = 0;
  mutable PathRules rules_;
};

}  // namespace orv::gatewaylib::ctx
