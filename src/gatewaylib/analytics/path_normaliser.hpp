#pragma once
// The normalisation of a record's tracked path ("analytics_config"."normalise_urls"): ids in
// paths become placeholders so that requests to one endpoint count together.
//
//   PathNormaliser normaliser(conf.AnalyticsConfig.NormaliseUrls);   // once per configuration
//   NormalisePath(record, normaliser);                                // per record
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::analytics {

class PathNormaliser {
 public:
  // A custom pattern that does not compile is left out and logged.
  explicit PathNormaliser(const config::NormaliseURLs& settings);

  bool Enabled() const { return enabled_; }
  // UUIDs become "{uuid}", then numeric segments "/{id}", then each custom pattern's matches
  // "{var}", each step only when its setting is on.
  std::string Apply(std::string path) const;

 private:
  bool enabled_ = false;
  std::unique_ptr<re2::RE2> uuids_;
  bool normalise_numbers_ = false;
  std::vector<std::unique_ptr<re2::RE2>> custom_;
};

// The record's Path through the normaliser, when normalisation is enabled.
void NormalisePath(AnalyticsRecord& record, const PathNormaliser& normaliser);

}  // namespace orv::gatewaylib::analytics
