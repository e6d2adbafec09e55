/*
 * Computes a new upstream target for requests on URL-rewrite rules and stores it in the request
 * context. The constructor compiles each rule once, and each request then looks its rule up by
 * address. For a request, the triggers run first and pick the template, recording their matches as
 * context variables; then the rule's pattern is matched against the URL, variables are replaced in
 * the template, and last the pattern's groups. That order matters, since a template may name what
 * a trigger has just recorded. The resulting text must parse as a target before it is stored.
 */
#include "gatewaylib/middleware/transform/url_rewrite.hpp"

#include <array>
#include <cctype>
#include <span>
#include <string_view>

#include "gatewaylib/middleware/transform/context_vars.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/transform/rewrite_target.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/log/logger.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using Matchers = record::NullableMap<apidef::StringRegexMap>;
using Data = std::map<std::string, Json>;

// Changes the matchers in place, so it must be given the rule's own copies and not the API
// definition's.
void InitAll(Matchers& matchers) {
  for (auto& [name, matcher] : matchers) (void)matcher.Init();
}

// Group 1 gets suffix "-0", one less than its number in the pattern, because entry 0 of `match` is
// the whole match. With "(\w+)-(\d+)" on "phone-7" under key "trigger-0-X-Device-0", "-0" holds
// "phone" and "-1" holds "7".
void AddGroupsToContextData(Data& data, const std::string& key,
                            const std::vector<std::string>& match) {
  for (std::size_t j = 1; j < match.size(); ++j) data[key + "-" + std::to_string(j - 1)] = match[j];
}

void AddMatchToContextData(Data& data, const std::vector<std::string>& match, int trigger,
                           std::string_view name, std::vector<int> indices) {
  // A matcher can succeed without a match to show; nothing is recorded then, but the callers count
  // it all the same.
  if (match.empty()) return;
  std::string key = BuildTriggerKey(trigger, name, std::move(indices));
  data[key] = match[0];
  AddGroupsToContextData(data, key, match);
}

// What a group reports once its matches are counted.
bool GroupReport(int count, std::size_t entries, bool any) {
  // `count` is the number of matching values, not of entries that matched: two matching values of
  // one header satisfy an "all" group of two entries, even when the second entry matches nothing.
  return count > 0 && (any || static_cast<std::size_t>(count) >= entries);
}

bool CheckHeaderTrigger(Exchange& x, const Matchers& group, bool any, int n) {
  int count = 0;
  for (const auto& [name, matcher] : group) {
    // The key is built from the canonical name, so an entry "x-device" records under "X-Device"
    // and templates must spell it that way.
    std::string canonical = request::CanonicalHeaderKey(name);
    auto values = x.request.headers.Values(canonical);
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto [matched, match] = matcher.FindStringSubmatch(values[i]);
      if (!matched) continue;
      // The index is the value's position among all values of the header, so values that do not
      // match leave gaps in the numbering.
      AddMatchToContextData(x.context.Data(), match, n, canonical, {static_cast<int>(i)});
      ++count;
    }
  }
  return GroupReport(count, group.size(), any);
}

bool CheckQueryString(Exchange& x, const Matchers& group, bool any, int n) {
  int count = 0;
  const auto& query = x.request.QueryValues();
  for (const auto& [name, matcher] : group) {
    auto values = query.find(name);
    // A parameter missing from the query never reaches its matcher, so a reversed matcher does not
    // count it as a match either.
    if (values == query.end()) continue;
    for (std::size_t i = 0; i < values->second.size(); ++i) {
      auto [matched, match] = matcher.FindStringSubmatch(values->second[i]);
      if (!matched) continue;
      AddMatchToContextData(x.context.Data(), match, n, name, {static_cast<int>(i)});
      ++count;
    }
  }
  return GroupReport(count, group.size(), any);
}

bool CheckPathParts(Exchange& x, const Matchers& group, bool any, int n) {
  int count = 0;
  std::vector<std::string_view> parts = PathParts(x.request.path);
  for (const auto& [label, matcher] : group) {
    for (std::string_view part : parts) {
      auto [matched, match] = matcher.FindStringSubmatch(part);
      if (!matched) continue;
      // The index here is the number of matches so far in the group, not the position of the part:
      // for "/api/v2/x" and "^v(\d)$" the part "v2" gets index 0. The count runs on across labels,
      // so a second label's first match need not have index 0.
      AddMatchToContextData(x.context.Data(), match, n, label, {count});
      ++count;
    }
  }
  return GroupReport(count, group.size(), any);
}

// Session meta and context variables: text values only, recorded without an index.
bool CheckTextMap(Exchange& x, const Json* values, const Matchers& group, bool any, int n) {
  int count = 0;
  for (const auto& [name, matcher] : group) {
    if (!values || !values->is_object() || !values->contains(name)) continue;
    const Json& value = (*values)[name];
    // Numbers, lists and other values that are not text count as no match; they are not converted.
    if (!value.is_string()) continue;
    auto [matched, match] = matcher.FindStringSubmatch(value.get<std::string>());
    if (!matched) continue;
    AddMatchToContextData(x.context.Data(), match, n, name, {});
    ++count;
  }
  return GroupReport(count, group.size(), any);
}

// Matches recorded by earlier triggers and groups of this request are in the same map, so a
// matcher may name one of their keys.
bool CheckContextTrigger(Exchange& x, const Matchers& group, bool any, int n) {
  // A copy: the recorded matches go into the map being read.
  Json context = Json::object();
  for (const auto& [name, value] : x.context.Data()) {
    if (value.is_string()) context[name] = value;
  }
  return CheckTextMap(x, &context, group, any, n);
}

// Records the first match under the plain key and then every match under its index. For "a
// kind=fruit b" and "kind=(\w+)" with trigger 0, "trigger-0-payload" and "trigger-0-payload-0"
// hold "kind=fruit" and "trigger-0-payload-0-0" holds "fruit". A body that cannot be read counts
// as no match.
bool CheckPayload(Exchange& x, const apidef::StringRegexMap& matcher, int n) {
  auto body = ReadWholeBody(x.request, BodyReadLimit(x));
  if (!body) return false;
  auto [matched, matches] = matcher.FindAllStringSubmatch(*body, -1);
  if (!matched) return false;
  // The matcher reported success without listing a match, so the trigger may fire but there is
  // nothing to record.
  if (matches.empty()) return true;
  auto& data = x.context.Data();
  if (!matches[0].empty()) data[BuildTriggerKey(n, "payload")] = matches[0][0];
  for (std::size_t i = 0; i < matches.size(); ++i) {
    AddMatchToContextData(data, matches[i], n, "payload", {static_cast<int>(i)});
  }
  return true;
}

// Whether the trigger fires; `any` mode stops at the first group that matches.
bool TriggerFires(Exchange& x, const apidef::RoutingTrigger& trigger, int n) {
  // Any other value of `On`, an empty one included, is treated as "all".
  const bool any = trigger.On == "any";
  const auto& o = trigger.Options;
  const Json* meta = x.context.Session() ? &x.context.Session()->MetaData : nullptr;
  int groups = 0;
  int matched = 0;
  // Counts the group and returns true only when the remaining groups need not be tried. In "all"
  // mode it returns false throughout, so each configured group runs and records its matches even
  // after one has failed.
  auto tried = [&](bool reported) {
    ++groups;
    if (reported) ++matched;
    return any && reported;
  };
  if (!o.HeaderMatches.empty() && tried(CheckHeaderTrigger(x, o.HeaderMatches, any, n))) return true;
  if (!o.QueryValMatches.empty() && tried(CheckQueryString(x, o.QueryValMatches, any, n))) return true;
  if (!o.PathPartMatches.empty() && tried(CheckPathParts(x, o.PathPartMatches, any, n))) return true;
  if (!o.SessionMetaMatches.empty()) {
    // Counted whether or not the request has a session.
    if (tried(meta && CheckTextMap(x, meta, o.SessionMetaMatches, any, n))) return true;
  }
  if (!o.RequestContextMatches.empty() &&
      tried(CheckContextTrigger(x, o.RequestContextMatches, any, n))) {
    return true;
  }
  if (!o.PayloadMatches.MatchPattern.empty() && tried(CheckPayload(x, o.PayloadMatches, n))) {
    return true;
  }
  // In "any" mode this point is reached only when no group matched. In "all" mode a trigger
  // without groups compares 0 with 0 and fires.
  return !any && matched == groups;
}

// `text` with every `occurrence` replaced by `value`; unchanged (no copy) when there is none.
void ReplaceEvery(std::string& text, std::string_view occurrence, std::string_view value) {
  // `occurrence` must not be empty, or the search below would find it at the same place forever.
  // The caller passes "$" and at least one digit.
  std::size_t at = text.find(occurrence);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t from = 0;
  for (; at != std::string::npos; at = text.find(occurrence, from)) {
    out.append(text, from, at - from);
    out += value;
    // The search goes on in the old text while the result grows in `out`, so an inserted value
    // that contains `occurrence` is not replaced again.
    from = at + occurrence.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// Each "$N" of the template, in order of appearance, replaced everywhere by group N of the
// first match (nothing when there is no such group); then each "${N}" by group N.
std::string ReplacePlaceholders(std::string_view tmpl, std::span<const std::string_view> match) {
  // With groups "users" and "42", "/$1/$10" becomes "/users/users0": "$1" is replaced everywhere
  // first, also inside "$10", and by the time "$10" has its turn there is none left.
  std::string text(tmpl);
  if (tmpl.find('$') == std::string_view::npos) return text;
  auto group = [&](std::string_view digits) -> std::string_view {
    std::size_t index = 0;
    for (char c : digits) {
      index = index * 10 + static_cast<std::size_t>(c - '0');
      // Stopping as soon as the number exceeds the group count keeps a long row of digits from
      // overflowing `index`. A number equal to the count gets past this test and is caught by the
      // return below.
      if (index > match.size()) return {};
    }
    return index < match.size() ? match[index] : std::string_view();
  };
  // The occurrences are those of the template as given, each replaced in the text as it
  // stands after the ones before it.
  for (std::size_t at = tmpl.find('$'); at != std::string_view::npos; at = tmpl.find('$', at + 1)) {
    std::size_t end = at + 1;
    while (end < tmpl.size() && std::isdigit(static_cast<unsigned char>(tmpl[end]))) ++end;
    // A "$" without digits right after it is no group here; this also leaves "${1}" for the second
    // pass.
    if (end == at + 1) continue;
    const std::string_view occurrence = tmpl.substr(at, end - at);
    ReplaceEvery(text, occurrence, group(occurrence.substr(1)));
  }
  // The second pass reads the text left by the first. Braces let a digit follow a group: with
  // group 1 "users", "${1}0" gives "users0".
  if (text.find("${") == std::string::npos) return text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", from)) {
    std::size_t end = at + 2;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, from, at - from);
    if (end > at + 2 && end < text.size() && text[end] == '}') {
      out += group(std::string_view(text).substr(at + 2, end - at - 2));
      from = end + 1;
    } else {
      // No digits or no closing brace: the two characters stay as text and the search goes on
      // behind them.
      out += "${";
      from = at + 2;
    }
  }
  out.append(text, from);
  return out;
}

// Whether the text holds a variable of variables.hpp (else replacing them leaves it as it is).
bool HasVariables(std::string_view text) {
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    if (VariableLength(text.substr(at)) > 0) return true;
  }
  return false;
}

// "orv://Orders API/x" -> "orv://Orders-API/x": each run of characters other than letters
// and digits in a loop host becomes one "-".
std::string NormaliseLoopHosts(const std::string& target) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = target.find("orv://"); at != std::string::npos;
       at = target.find("orv://", from)) {
    out.append(target, from, at + 6 - from);
    // The host runs to the next "/" or to the end of the text, so a port's colon is inside it too:
    // "a:80" becomes "a-80".
    std::size_t end = std::min(target.find('/', at + 6), target.size());
    bool in_run = false;
    for (std::size_t i = at + 6; i < end; ++i) {
      if (std::isalnum(static_cast<unsigned char>(target[i]))) {
        out += target[i];
        in_run = false;
      } else if (!in_run) {
        out += '-';
        in_run = true;
      }
    }
    from = end;
  }
  out.append(target, from);
  return out;
}

}  // namespace

std::string BuildTriggerKey(int trigger, std::string_view name, std::vector<int> indices) {
  std::string key = "trigger-";
  key += std::to_string(trigger);
  key += '-';
  key += name;
  for (int index : indices) {
    key += '-';
    key += std::to_string(index);
  }
  return key;
}

// The result keeps a pointer to `meta`, which must therefore outlive it.
CompiledRewrite CompileRewrite(const apidef::URLRewriteMeta& meta) {
  CompiledRewrite rule;
  rule.meta = &meta;
  // A pattern that does not compile leaves `match` empty, and UrlRewrite turns that into an error
  // for each request instead of failing here.
  if (auto compiled = regexp::Compile(meta.MatchPattern)) rule.match = std::move(*compiled);
  // The triggers are copied because Init changes their matchers and `meta` is const.
  rule.triggers.assign(meta.Triggers.begin(), meta.Triggers.end());
  for (auto& trigger : rule.triggers) {
    auto& o = trigger.Options;
    for (Matchers* group : {&o.HeaderMatches, &o.QueryValMatches, &o.PathPartMatches,
                            &o.SessionMetaMatches, &o.RequestContextMatches}) {
      InitAll(*group);
    }
    if (!o.PayloadMatches.MatchPattern.empty()) {
      (void)o.PayloadMatches.Init();
      rule.payload_triggers = true;
    }
    // One target that names a secret store is enough to set this for the whole rule, since which
    // template is chosen is known only once the triggers have run.
    rule.reads_secret_stores = rule.reads_secret_stores || ReadsSecretStores(trigger.RewriteTo);
    // One entry is added per trigger, in the same order; UrlRewrite reads this list with the
    // trigger's index.
    rule.trigger_variables.push_back(HasVariables(trigger.RewriteTo));
  }
  rule.reads_secret_stores = rule.reads_secret_stores || ReadsSecretStores(meta.RewriteTo);
  rule.rewrite_variables = HasVariables(meta.RewriteTo);
  return rule;
}

Result<std::string> UrlRewrite(const CompiledRewrite& rule, Exchange& x, log::Logger& log) {
  const bool debug = log.Enabled(log::Level::Debug);
  const std::string& inbound = x.request.target;
  if (debug) log.Debug("Inbound path: " + inbound);
  if (!rule.match) {
    return Fail("URLRewrite regexp error " + rule.meta->MatchPattern);
  }
  const std::string* chosen = &rule.meta->RewriteTo;
  bool variables = rule.rewrite_variables;
  for (std::size_t n = 0; n < rule.triggers.size(); ++n) {
    const auto& trigger = rule.triggers[n];
    if (!TriggerFires(x, trigger, static_cast<int>(n))) continue;
    chosen = &trigger.RewriteTo;
    variables = rule.trigger_variables[n];
    // The first "any" trigger that fires ends the search. An "all" trigger does not, so a later
    // trigger that fires replaces its choice and the last one wins.
    if (trigger.On == "any") break;
  }
  // The first match is the one that counts; the others are counted for the log alone.
  const std::size_t group_count = static_cast<std::size_t>(rule.match->NumSubexp()) + 1;
  std::array<std::string_view, 16> inline_groups;
  std::vector<std::string_view> more_groups;
  if (group_count > inline_groups.size()) more_groups.resize(group_count);
  const std::span<std::string_view> groups =
      more_groups.empty() ? std::span(inline_groups).first(group_count) : std::span(more_groups);
  // The groups are views into the request's target, so that string must not change until the
  // placeholders have been replaced.
  const bool matched = rule.match->FirstSubmatch(inbound, groups);
  if (debug) {
    std::size_t matches = matched ? rule.match->FindAllStringSubmatchIndex(inbound, -1).size() : 0;
    log.Debug("Rewriter checking matches, len is: " + std::to_string(matches));
  }
  // The triggers have run by now, so their matches stay in the context even though the URL is
  // kept.
  if (!matched) return inbound;
  if (debug) {
    log.Debug("URL Re-written from: " + inbound);
    // Variables are logged by name here, not replaced, which keeps their values out of this line.
    log.Debug("URL Re-written to: " + ReplacePlaceholders(*chosen, groups));
  }
  x.context.url_rewrite_path = rule.meta->Path;
  if (!variables) return ReplacePlaceholders(*chosen, groups);
  // Variables go first so that text a group takes from the URL is not read as one: "/r/$1" on
  // "/api/$secret_env.token_b" keeps that name as plain text.
  return ReplacePlaceholders(ReplaceOrvVariables(*chosen, RequestVariables(x), true), groups);
}

// The map's keys are the addresses of the rules inside `spec`, so `spec` must outlive the step and
// its rules must not move.
URLRewriteMiddleware::URLRewriteMiddleware(const apispec::APISpec& spec) {
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const apispec::URLSpec& rule : rules) {
      if (rule.Status != apispec::URLStatus::kURLRewrite || !rule.URLRewrite) continue;
      rules_.emplace(&rule, CompileRewrite(*rule.URLRewrite));
    }
  }
}

Outcome URLRewriteMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const apispec::URLSpec* matched = MatchingRule(x, apispec::URLStatus::kURLRewrite);
  if (!matched) return Outcome::Next();
  auto rule = rules_.find(matched);
  if (rule == rules_.end()) return Outcome::Next();
  // Both WouldBlock answers come before this method stores anything in the context, so the step
  // can be run again from the start where waiting is allowed.
  if (rule->second.payload_triggers && BodyReadWouldBlock(x)) return Outcome::WouldBlock();
  if (rule->second.reads_secret_stores && !x.may_block) return Outcome::WouldBlock();
  // Kept before the rewrite is tried, so the original URL is on record also when no target comes
  // out of it.
  x.context.ctxSetOrigRequestURL(x.request.target);
  auto& log = log::Get();
  if (log.Enabled(log::Level::Debug)) log.Debug("Rewriter active " + x.request.target);
  auto target = UrlRewrite(rule->second, x, log);
  if (!target) {
    log.Error(target.error().message);
    return Outcome::Failed(target.error().message, 500);
  }
  std::string text = std::move(*target);
  // Only a target that itself begins with "orv" is normalised; a loop address later in another
  // target, such as in its query, is left as written. This comes before parsing so that the check
  // and the stored text agree on the host.
  if (text.starts_with("orv")) text = NormaliseLoopHosts(text);
  auto parsed = ParseRewriteTarget(text);
  if (!parsed) {
    // The target may hold secrets: the rule's template is logged instead.
    log.Error("URL Rewrite failed, could not parse: " + rule->second.meta->RewriteTo);
    return Outcome::Next();
  }
  // A request target such as "/api/p" names no host, so a rewrite to a full URL on another host
  // differs from it and sets the mark. Loop targets are left out of this whatever host they name.
  auto old = ParseRewriteTarget(x.request.target);
  if (old && !platform::http::EqualsIgnoreCase(parsed->scheme, "orv") &&
      old->host != parsed->host) {
    log.Debug("Detected a host rewrite in pattern!");
    x.context.retain_host = true;
  }
  x.context.ctxSetURLRewriteTarget(std::move(text));
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
