/*
 * Replaces the variable parts of a record's path with placeholders. The constructor compiles the
 * patterns once, Apply runs them in a fixed order, and NormalisePath does so for a record if the
 * settings enable it.
 */
#include "gatewaylib/analytics/path_normaliser.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::analytics {
namespace {

// With or without dashes, any letter case.
constexpr const char* kUuidPattern =
    "[0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12}";

// Replaces each non-overlapping match, wherever in the path it lies.
void ReplaceAll(std::string& path, const re2::RE2& pattern, std::string_view with) {
  re2::RE2::GlobalReplace(&path, pattern, re2::StringPiece(with.data(), with.size()));
}

// Every segment of digits only ("/42") becomes "/{id}"; digits within a segment ("/v2") stay.
std::string NumbersToIds(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] != '/') {
      out.push_back(path[at++]);
      continue;
    }
    std::size_t end = at + 1;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    // At least one digit is required, so "//" and a final "/" stay as they are; "/42a" fails
    // because the digits do not reach the segment's end.
    bool digits_only = end > at + 1 && (end == path.size() || path[end] == '/');
    if (digits_only) {
      out += "/{id}";
      // Stops on the next slash, so that in "/1/2" the second number is found as well.
      at = end;
    } else {
      out.push_back('/');
      ++at;
    }
  }
  return out;
}

}  // namespace

PathNormaliser::PathNormaliser(const config::NormaliseURLs& settings) : enabled_(settings.Enabled) {
  if (settings.NormaliseUUIDs) uuids_ = std::make_unique<re2::RE2>(kUuidPattern);
  normalise_numbers_ = settings.NormaliseNumbers;
  for (const auto& text : settings.Custom) {
    // Quiet stops RE2 from logging the error itself, as it is logged below.
    auto pattern = std::make_unique<re2::RE2>(text, re2::RE2::Quiet);
    if (!pattern->ok()) {
      orv::log::Get()
          .WithField("prefix", "analytics")
          .WithError(pattern->error())
          .Error("Failed to compile custom pattern: " + text);
      continue;
    }
    custom_.push_back(std::move(pattern));
  }
}

std::string PathNormaliser::Apply(std::string path) const {
  // UUIDs go first: one without dashes made up of digits alone would otherwise become "{id}".
  if (uuids_) ReplaceAll(path, *uuids_, "{uuid}");
  if (normalise_numbers_) path = NumbersToIds(path);
  // Custom patterns see the result of the earlier steps, placeholders included, and run in
  // configured order.
  for (const auto& pattern : custom_) ReplaceAll(path, *pattern, "{var}");
  return path;
}

void NormalisePath(AnalyticsRecord& record, const PathNormaliser& normaliser) {
  if (!normaliser.Enabled()) return;
  record.Path = normaliser.Apply(std::move(record.Path));
}

}  // namespace orv::gatewaylib::analytics
