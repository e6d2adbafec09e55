// Compiling a definition into its spec: expiry dates, event handlers and each version's path
// rules in matching order; breaker rules get a live breaker and an event task.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "gatewaylib/apidef/template.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/civil.hpp"
#include "platform/graphql/schema.hpp"

namespace orv::gatewaylib::apispec {

using apidef::APIDefinition;
using apidef::VersionInfo;

namespace {

// Gregorian rule: 2000 and 2032 are leap years, 1900 and 2031 are not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Accepts exactly one layout, 16 characters with fixed separators, and reads it as UTC because no
// zone offset is applied. "2031-03-31" fails on length, "31/03/2031" likewise. Failures come back
// as a Result, so callers decide whether a bad date matters; Compile only logs it.
Result<record::Time> ParseExpiry(std::string_view text) {
  auto bad = [&] {
    return Fail("parsing time \"" + std::string(text) + "\" as \"2006-01-02 15:04\": cannot parse");
  };
  // YYYY-MM-DD HH:MM
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
      text[13] != ':') {
    return bad();
  }
  // Digits only: a sign or a space inside a field fails, which a general integer parser might let
  // through. Fields are at most four digits, so the sum cannot overflow an int. The size check
  // above has to come first, since this indexes text without a bounds check.
  auto number = [&](std::size_t at, std::size_t len, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi;
  if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) ||
      !number(14, 2, mi)) {
    return bad();
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month range is tested before kDays[mo - 1] is read; short-circuiting keeps the index
  // within 0 to 11. For "2031-02-30" the limit is 28 + 0, so day 30 is refused; in 2032 the limit
  // becomes 29. Hour 24 is refused too, so midnight must be written as 00:00 of the next day.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || d < 1 ||
      d > kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0)) {
    return Fail("parsing time \"" + std::string(text) + "\": day, month or time out of range");
  }
  std::int64_t days = record::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The day count is 64-bit, so the product does not overflow for four-digit years. 23:59 adds
  // 82800 + 3540 = 86340 seconds to the start of the day.
  return record::Time::FromUnix(days * 86400 + h * 3600 + mi * 60);
}

class SpecCompiler {
 public:
  SpecCompiler(APISpec& spec, log::Entry log) : spec_(spec), log_(std::move(log)) {}

  void Compile(APIDefinition& def);

 private:
  using Rules = std::vector<URLSpec>;

  bool IgnoreCaseGlobally() const { return spec_.GlobalConfig->IgnoreEndpointCase; }
  void GenerateRegex(std::string_view pattern, URLSpec& rule, URLStatus status);
  Rules CompilePathSpec(const std::vector<std::string>& paths, URLStatus status);
  Rules CompileExtendedPathSpec(bool version_ignore_case,
                                const std::vector<apidef::EndPointMeta>& entries,
                                URLStatus status);
  Rules CompileCachedPathSpec(const std::vector<std::string>& paths,
                              const std::vector<apidef::CacheMeta>& advanced);
  Rules CompileTransformPathSpec(const std::vector<apidef::TemplateMeta>& entries,
                                 URLStatus status);
  Rules CompileCircuitBreakerPathSpec(const std::vector<apidef::CircuitBreakerMeta>& entries);
  // Shared loop for rule kinds that need only a pattern plus a copy of their settings; Meta must
  // have a Path, and fill stores the entry in the field that belongs to the status.
  template <class Meta, class Fill>
  Rules CompileEach(const std::vector<Meta>& entries, URLStatus status, Fill fill);

  std::pair<Rules, bool> GetPathSpecs(const VersionInfo& version);
  std::pair<Rules, bool> GetExtendedPathSpecs(const VersionInfo& version);
  Result<std::shared_ptr<const platform::gotemplate::TemplateSet>> LoadTemplate(
      const apidef::TemplateMeta& entry, std::string& name);
  void StartBreakerTask(std::shared_ptr<Breaker> breaker, apidef::CircuitBreakerMeta meta);

  // A reference, not an owner: the spec has to outlive the compiler. Results are written straight
  // into it.
  APISpec& spec_;
  log::Entry log_;
};

// Turns a configured path into a regular expression by swapping each brace group for a one-segment
// capture: "/users/{id}/orders" becomes "/users/([^/]*)/orders". Text outside the braces is passed
// on unescaped, so it is regex syntax, and no anchors are added, so a pattern may match in the
// middle of a path. rule.IgnoreCase must be set before the call, because it is read here.
void SpecCompiler::GenerateRegex(std::string_view pattern, URLSpec& rule, URLStatus status) {
  static const regexp::Regexp kBraceGroup = regexp::MustCompile("{([^}]*)}");
  std::string expression = kBraceGroup.ReplaceAllString(pattern, "([^/]*)");
  if (rule.IgnoreCase || IgnoreCaseGlobally()) expression = "(?i)" + expression;
  if (auto compiled = regexp::Compile(expression); compiled) {
    rule.Spec = std::move(*compiled);
  } else {
    log_.WithError(compiled.error().message).Error("Path pattern does not compile: " + expression);
    // Only the three access lists record a broken pattern in the spec; for the other statuses the
    // log entry is the sole trace. The list decides what is let through, so its failures stay
    // visible after compiling.
    if (status == URLStatus::kIgnored || status == URLStatus::kWhiteList ||
        status == URLStatus::kBlackList) {
      spec_.InvalidListPatterns.push_back(std::string(pattern) + ": " + compiled.error().message);
    }
  }
  // Set on failure as well. Callers still push the rule, which then has no expression but keeps
  // its place in the list.
  rule.Status = status;
}

SpecCompiler::Rules SpecCompiler::CompilePathSpec(const std::vector<std::string>& paths,
                                                  URLStatus status) {
  Rules rules;
  for (const auto& path : paths) {
    URLSpec rule;
    GenerateRegex(path, rule, status);
    rules.push_back(std::move(rule));
  }
  return rules;
}

SpecCompiler::Rules SpecCompiler::CompileExtendedPathSpec(
    bool version_ignore_case, const std::vector<apidef::EndPointMeta>& entries,
    URLStatus status) {
  Rules rules;
  for (const auto& entry : entries) {
    URLSpec rule;
    // Either the version or the entry can switch case matching off. This must precede
    // GenerateRegex, which builds the "(?i)" prefix from it.
    rule.IgnoreCase = version_ignore_case || entry.IgnoreCase;
    GenerateRegex(entry.Path, rule, status);
    // Tests for null rather than for emptiness, so a rule can tell "no actions configured" from a
    // value that is present but has nothing in it.
    rule.HasMethodActions = !entry.MethodActions.IsNull();
    rule.MethodActions = entry.MethodActions;
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Both cache lists end up under the same status, plain paths ahead of the advanced entries. A
// plain path has no method of its own and gets the marker "SAFE_METHODS"; an advanced entry brings
// its method, key regex and response codes.
SpecCompiler::Rules SpecCompiler::CompileCachedPathSpec(
    const std::vector<std::string>& paths, const std::vector<apidef::CacheMeta>& advanced) {
  Rules rules;
  for (const auto& path : paths) {
    URLSpec rule;
    GenerateRegex(path, rule, URLStatus::kCached);
    rule.CacheConfig.Method = "SAFE_METHODS";
    rules.push_back(std::move(rule));
  }
  for (const auto& entry : advanced) {
    URLSpec rule;
    GenerateRegex(entry.Path, rule, URLStatus::kCached);
    rule.CacheConfig = {entry.Method, entry.CacheKeyRegex,
                        {entry.CacheOnlyResponseCodes.begin(), entry.CacheOnlyResponseCodes.end()}};
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Yields the parsed set and, through name, the key under which the template must later be
// executed. Both are needed together: a set without the matching name cannot be run. On failure
// name may already be filled in, so it means something only when the Result holds a value.
Result<std::shared_ptr<const platform::gotemplate::TemplateSet>> SpecCompiler::LoadTemplate(
    const apidef::TemplateMeta& entry, std::string& name) {
  // Every call gets its own set, so several blob entries can all use the name "blob" without
  // replacing one another.
  auto set = std::make_shared<platform::gotemplate::TemplateSet>(apidef::Template().Fresh());
  const auto& data = entry.TemplateData;
  if (data.Mode == apidef::kUseBlob) {
    log_.Debug("-- Blob mode");
    log_.Debug("-- Loading blob");
    auto decoded = base64::StdDecode(data.TemplateSource);
    if (!decoded) return Fail("illegal base64 data in template source");
    name = "blob";
    if (auto parsed = set->Parse(name, *decoded); !parsed) return std::unexpected(parsed.error());
    return set;
  }
  if (data.Mode == apidef::kUseFile) {
    log_.Debug("-- Using File mode");
    log_.Debug("-- Loading template: " + data.TemplateSource);
    std::filesystem::path path(data.TemplateSource);
    // The directory part is dropped: "/etc/t/body.tmpl" is executed as "body.tmpl".
    name = path.filename().string();
    if (auto parsed = set->ParseFile(path); !parsed) return std::unexpected(parsed.error());
    return set;
  }
  log_.Warning("[Transform Templates] No template mode defined! Found: " + data.Mode);
  return Fail("No valid template mode defined, must be either 'file' or 'blob'");
}

// Serves both request and response transforms, with the status choosing the field that is filled.
// Loading comes first, so an entry whose template fails leaves no rule at all, unlike an entry
// with a broken path pattern, which still yields one.
SpecCompiler::Rules SpecCompiler::CompileTransformPathSpec(
    const std::vector<apidef::TemplateMeta>& entries, URLStatus status) {
  log_.Debug("Checking for transform paths...");
  Rules rules;
  for (const auto& entry : entries) {
    log_.Debug("-- Generating path");
    std::string name;
    auto loaded = LoadTemplate(entry, name);
    if (!loaded) {
      log_.Error("Template load failure! Skipping transformation: " + loaded.error().message);
      continue;
    }
    URLSpec rule;
    GenerateRegex(entry.Path, rule, status);
    TransformSpec transform{entry, std::move(*loaded), std::move(name)};
    if (status == URLStatus::kTransformed) {
      rule.TransformAction = std::move(transform);
    } else {
      rule.TransformResponseAction = std::move(transform);
    }
    log_.Debug("-- Loaded");
    rules.push_back(std::move(rule));
  }
  return rules;
}

template <class Meta, class Fill>
SpecCompiler::Rules SpecCompiler::CompileEach(const std::vector<Meta>& entries, URLStatus status,
                                              Fill fill) {
  Rules rules;
  for (const auto& entry : entries) {
    URLSpec rule;
    GenerateRegex(entry.Path, rule, status);
    fill(rule, entry);
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Runs one background task per breaker that turns its events into gateway events and puts it back
// into service after the configured delay. The task ends only on kBreakerStop, so the breaker must
// be stopped before the task is joined.
void SpecCompiler::StartBreakerTask(std::shared_ptr<Breaker> breaker,
                                    apidef::CircuitBreakerMeta meta) {
  // Subscribed on the calling thread, before the task exists, so an event raised while the task is
  // still starting has a subscription to go to.
  auto events = breaker->Subscribe();
  const APISpec* spec = &spec_;
  // Copied, as is the plain spec pointer above, because the compiler is a local of MakeSpec and is
  // gone long before the task ends. Capturing this would leave the task with a dangling object.
  // The spec itself stays valid because its destructor joins the tasks.
  log::Entry log = log_;
  spec_.breaker_tasks_.emplace_back([spec, log, breaker, events, meta] {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> reset_at;  // a reset is pending until then
    // def() is read when an event arrives, not when the task starts: MakeSpec stores Definition
    // only after Compile has launched the tasks.
    auto fire = [&](const char* message, int event) {
      events::EventCurcuitBreakerMeta info;
      info.Default.Message = message;
      info.Path = meta.Path;
      info.APIID = spec->def().APIID;
      info.CircuitEvent = event;
      spec->FireEvent(events::kEventBreakerTriggered, record::ToJsonValue(info));
    };
    for (;;) {
      // One wait covers both jobs: it returns an event, or nothing once reset_at has passed.
      // Sleeping for the delay instead would hold up a stop request until the delay was over.
      auto event = events->Pop(reset_at);
      if (!event) {  // the return-to-service delay has passed
        log.Debug("-- Resetting breaker");
        // Cleared before looping, otherwise the next Pop would see a deadline already in the past
        // and reset the breaker again and again.
        reset_at.reset();
        breaker->Reset();
        continue;
      }
      switch (*event) {
        case kBreakerTripped:
          log.Warning("[PROXY] [CIRCUIT BREAKER] Breaker tripped for path: " + meta.Path);
          log.Debug("Breaker tripped: " + std::to_string(static_cast<int>(*event)));
          // A further trip while a reset is pending does not extend it. With a delay of 30 seconds
          // and trips at 0 and 10, the breaker resets at 30, not at 40. The trip event below is
          // still fired both times.
          if (!reset_at) {
            log.Debug("-- Sleeping for (s): " + std::to_string(meta.ReturnToServiceAfter));
            reset_at = Clock::now() + std::chrono::seconds(meta.ReturnToServiceAfter);
          }
          // Trip hooks run only for APIs that use service discovery, and before the event handlers
          // are told of the trip.
          if (spec->def().Proxy.ServiceDiscovery.UseDiscoveryService) {
            log.Warning("[PROXY] [CIRCUIT BREAKER] Refreshing host list");
            breaker->RunTripHooks();
          }
          fire("Breaker Tripped", 0);
          break;
        case kBreakerReset:
          fire("Breaker Reset", 1);
          break;
        // Leaves at once, dropping a pending reset.
        case kBreakerStop:
          return;
        default:
          break;
      }
    }
  });
}

// Each entry gets a breaker of its own, even if two entries name the same path, so their counts
// stay separate. The rule and the task share ownership of it.
SpecCompiler::Rules SpecCompiler::CompileCircuitBreakerPathSpec(
    const std::vector<apidef::CircuitBreakerMeta>& entries) {
  Rules rules;
  for (const auto& entry : entries) {
    URLSpec rule;
    GenerateRegex(entry.Path, rule, URLStatus::kCircuitBreaker);
    log_.Debug("Initialising circuit breaker for: " + entry.Path);
    auto breaker = Breaker::NewRateBreaker(entry.ThresholdPercent, entry.Samples);
    // Passed by copy first; the line below moves the pointer into the rule, so swapping the two
    // would start the task with a null breaker.
    StartBreakerTask(breaker, entry);
    rule.CircuitBreaker = {entry, std::move(breaker)};
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Legacy form: plain path lists, joined as ignored, black, white. These rules have no case setting
// of their own, so only the global one applies.
std::pair<SpecCompiler::Rules, bool> SpecCompiler::GetPathSpecs(const VersionInfo& version) {
  Rules rules = CompilePathSpec(version.Paths.Ignored, URLStatus::kIgnored);
  auto black = CompilePathSpec(version.Paths.BlackList, URLStatus::kBlackList);
  auto white = CompilePathSpec(version.Paths.WhiteList, URLStatus::kWhiteList);
  for (auto* list : {&black, &white}) {
    for (auto& rule : *list) rules.push_back(std::move(rule));
  }
  // The flag follows the configured list, not the compiled rules, so a white list whose patterns
  // are all broken still counts as enabled.
  return {std::move(rules), !version.Paths.WhiteList.empty()};
}

std::pair<SpecCompiler::Rules, bool> SpecCompiler::GetExtendedPathSpecs(
    const VersionInfo& version) {
  const auto& paths = version.ExtendedPaths;
  // Reaches only the ignored, black and white lists; the other kinds compile with the global case
  // setting alone.
  bool vcase = version.IgnoreEndpointCase;
  // Compiled in the order of the lists (which fixes the order of logs and breaker tasks),
  // then joined in matching order.
  auto ignored = CompileExtendedPathSpec(vcase, paths.Ignored, URLStatus::kIgnored);
  auto black = CompileExtendedPathSpec(vcase, paths.BlackList, URLStatus::kBlackList);
  auto white = CompileExtendedPathSpec(vcase, paths.WhiteList, URLStatus::kWhiteList);
  auto cached = CompileCachedPathSpec(paths.Cached, paths.AdvanceCacheConfig);
  auto transform = CompileTransformPathSpec(paths.Transform, URLStatus::kTransformed);
  auto transform_response =
      CompileTransformPathSpec(paths.TransformResponse, URLStatus::kTransformedResponse);
  auto headers = CompileEach(paths.TransformHeader, URLStatus::kHeaderInjected,
                             [](URLSpec& r, const auto& e) { r.InjectHeaders = e; });
  auto response_headers =
      CompileEach(paths.TransformResponseHeader, URLStatus::kHeaderInjectedResponse,
                  [](URLSpec& r, const auto& e) { r.InjectHeadersResponse = e; });
  auto timeouts = CompileEach(paths.HardTimeouts, URLStatus::kHardTimeout,
                              [](URLSpec& r, const auto& e) { r.HardTimeout = e; });
  auto breakers = CompileCircuitBreakerPathSpec(paths.CircuitBreaker);
  auto rewrites = CompileEach(paths.URLRewrite, URLStatus::kURLRewrite, [](URLSpec& r, const auto& e) {
    // Held through a shared pointer to const, so copies of a rule refer to the same rewrite
    // settings.
    r.URLRewrite = std::make_shared<const apidef::URLRewriteMeta>(e);
  });
  // Stays empty when the JS VM is disabled, so configured virtual endpoints then produce no rules
  // and take no slot in the joined list.
  Rules virtuals;
  if (spec_.GlobalConfig->EnableJSVM) {
    virtuals = CompileEach(paths.Virtual, URLStatus::kVirtualPath,
                           [](URLSpec& r, const auto& e) { r.VirtualPathSpec = e; });
  }
  auto sizes = CompileEach(paths.SizeLimit, URLStatus::kRequestSizeLimit,
                           [](URLSpec& r, const auto& e) { r.RequestSize = e; });
  auto methods = CompileEach(paths.MethodTransforms, URLStatus::kMethodTransformed,
                             [](URLSpec& r, const auto& e) { r.MethodTransform = e; });
  auto tracked = CompileEach(paths.TrackEndpoints, URLStatus::kRequestTracked,
                             [](URLSpec& r, const auto& e) {
                               r.TrackEndpoint = e;
                               // Changes only the stored settings; the rule's expression was
                               // already built from the empty path before fill ran.
                               if (r.TrackEndpoint.Path.empty()) r.TrackEndpoint.Path = "/";
                             });
  auto untracked = CompileEach(paths.DoNotTrackEndpoints, URLStatus::kRequestNotTracked,
                               [](URLSpec& r, const auto& e) { r.DoNotTrackEndpoint = e; });
  auto validate = CompileEach(paths.ValidateJSON, URLStatus::kValidateJSONRequest,
                              [](URLSpec& r, const auto& e) { r.ValidatePathMeta = e; });
  auto internal = CompileEach(paths.Internal, URLStatus::kInternal,
                              [](URLSpec& r, const auto& e) { r.Internal = e; });

  Rules rules;
  // This order is the matching order and differs from the compile order above: size limits come
  // before virtual paths here. A new kind has to be added to this list too, or its rules are
  // compiled and then lost.
  for (Rules* list : {&ignored, &black, &white, &cached, &transform, &transform_response,
                      &headers, &response_headers, &timeouts, &breakers, &rewrites, &sizes,
                      &virtuals, &methods, &tracked, &untracked, &validate, &internal}) {
    for (auto& rule : *list) rules.push_back(std::move(rule));
  }
  return {std::move(rules), !paths.WhiteList.empty()};
}

// Takes the definition by mutable reference because parsed expiry dates are written back into it.
// It must run after GlobalConfig is set, which the rule compilers read, and before the definition
// is moved into the spec.
void SpecCompiler::Compile(APIDefinition& def) {
  for (auto& [key, version] : def.VersionData.Versions) {
    // Empty and "-1" both mean there is no date to parse and are passed over without a log entry.
    if (version.Expires.empty() || version.Expires == "-1") continue;
    if (auto parsed = ParseExpiry(version.Expires); parsed) {
      version.ExpiresTs = *parsed;
    } else {
      // A bad date does not stop the compile: ExpiresTs is left as it was and the remaining
      // versions go on.
      log_.WithFields({{"error", parsed.error().message}, {"Expires", version.Expires}})
          .Error("Could not parse expiry date for API");
    }
  }
  spec_.Health = std::make_shared<health::DefaultHealthChecker>(def.APIID);

  if (!def.EventHandlers.Events.empty()) log_.Debug("Initializing event handlers");
  // Handlers are registered before any path rules are compiled. Breaker tasks start during that
  // later step and read EventPaths from their own threads, so the map must be complete by then. A
  // trigger that fails is skipped alone; the others for the same event are kept.
  for (const auto& [event, triggers] : def.EventHandlers.Events) {
    log_.Debug("FOUND EVENTS TO INIT");
    for (const auto& trigger : triggers) {
      log_.Debug("CREATING EVENT HANDLERS");
      auto handler = events::EventHandlerByName(trigger, true, &def);
      if (!handler) {
        log_.Error("Failed to init event handler: " + handler.error().message);
        continue;
      }
      log_.Debug("Init Event Handler: " + event);
      spec_.EventPaths[event].push_back(std::move(*handler));
    }
  }

  for (const auto& [key, version] : def.VersionData.Versions) {
    const auto& paths = version.ExtendedPaths;
    // Or-ed over the versions, so one version with such an entry turns the feature on for the
    // whole spec.
    spec_.CircuitBreakerEnabled |= !paths.CircuitBreaker.empty();
    spec_.EnforcedTimeoutEnabled |= !paths.HardTimeouts.empty();
    spec_.URLRewriteEnabled |= !paths.URLRewrite.empty();
    std::pair<Rules, bool> compiled;
    if (version.UseExtendedPaths) {
      compiled = GetExtendedPathSpecs(version);
    } else {
      log_.Warning("Legacy path detected! Upgrade to extended.");
      compiled = GetPathSpecs(version);
    }
    // Filed under the version's own Name, not its key in the map; IndexVersions looks rules up the
    // same way.
    spec_.RxPaths[version.Name] = std::move(compiled.first);
    spec_.WhiteListEnabled[version.Name] = compiled.second;
  }
}

// Builds a ready spec in a fixed order: config, compile, schema, health store, definition, index.
// A null conf is replaced by a default one, so the compiler can read GlobalConfig without a check.
// A schema that does not parse is logged and the spec is returned without it.
std::shared_ptr<APISpec> MakeSpec(APIDefinition definition,
                                  std::shared_ptr<const config::Config> conf,
                                  std::optional<log::Entry> logger,
                                  std::shared_ptr<storage::Handler> health_store) {
  auto spec = std::make_shared<APISpec>();
  spec->GlobalConfig = conf ? std::move(conf) : std::make_shared<const config::Config>();
  SpecCompiler compiler(*spec, logger ? *logger : log::Get().Base());
  compiler.Compile(definition);
  if (definition.GraphQL.Enabled) {
    auto schema = platform::graphql::Schema::Parse(definition.GraphQL.Schema);
    if (schema) {
      spec->GraphQLSchema = *schema;
    } else {
      (logger ? *logger : log::Get().Base())
          .Error("Error while creating schema from API definition: " + schema.error().message);
    }
  }
  // Relies on Compile having created the health checker.
  if (health_store) spec->Health->Init(std::move(health_store));
  // Moved only now, as the steps above still read the local definition. IndexVersions must follow,
  // because it stores addresses of versions inside the definition the spec holds.
  spec->Definition = std::make_shared<const APIDefinition>(std::move(definition));
  spec->IndexVersions();
  return spec;
}

// Joins each version with its rules and white-list flag, leaving out versions that lack either.
// The entries hold pointers into the definition and RxPaths, so the index must be rebuilt if
// either is replaced. Clearing first makes a repeated call start afresh.
void APISpec::IndexVersions() {
  version_rules_.clear();
  for (const auto& [key, version] : def().VersionData.Versions) {
    auto rules = RxPaths.find(version.Name);
    auto white = WhiteListEnabled.find(version.Name);
    if (rules == RxPaths.end() || white == WhiteListEnabled.end()) continue;
    version_rules_.push_back({&version, &rules->second, white->second});
  }
  std::sort(version_rules_.begin(), version_rules_.end(), VersionRules::ByAddress);
}

// Tasks hold a raw pointer to this spec, so they are joined here, before its members are
// destroyed.
APISpec::~APISpec() { Release(); }

// Stops every breaker first and only then joins. In the reverse order the join would wait on tasks
// that had not been told to stop. It may run twice, once by hand and again from the destructor;
// the second time there are no tasks left to join.
void APISpec::Release() {
  for (const auto& [version, rules] : RxPaths) {
    for (const auto& rule : rules) {
      if (rule.CircuitBreaker.CB) rule.CircuitBreaker.CB->Stop();
    }
  }
  breaker_tasks_.clear();  // joins
}

// Only "tcp" and "tls" need a port of their own; with another protocol a ListenPort of 0 passes.
// Reads the stored definition, so it is for specs MakeSpec has finished.
Status APISpec::Validate() const {
  if ((def().Protocol == "tcp" || def().Protocol == "tls") && def().ListenPort == 0) {
    return Fail("missing listening port");
  }
  return Ok();
}

// Also called from breaker tasks, so it can run on several threads at once; it only passes
// EventPaths on and changes nothing in the spec.
void APISpec::FireEvent(std::string_view name, const record::Json& meta) const {
  events::FireEvent(std::string(name), meta, EventPaths);
}

}  // namespace orv::gatewaylib::apispec
