#pragma once
// Projections: inclusion ({"name": 1, "meta.owner": 1}) or exclusion ({"secret": 0}), _id
// included unless excluded; with computed members ({"Year": "$year"}) where the aggregation
// $project stage allows expressions.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/query/expression.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

class Projection {
 public:
  static Result<Projection> Compile(const Document& spec, bool allow_expressions);

  bool empty() const { return !tree_; }
  Result<Document> Apply(const Document& doc) const;
  // Top-level members the projection reads; nullopt when it passes unnamed members on
  // (exclusion).
  std::optional<std::vector<std::string>> Fields() const;

  struct Tree {
    struct Member;
    bool leaf = false;                   // include (inclusion) or drop (exclusion) here
    std::optional<Expression> computed;  // a computed member
    std::vector<Member> children;        // in the order given
    Tree* Child(const std::string& name);
    const Tree* Child(const std::string& name) const;
  };

 private:
  std::shared_ptr<const Tree> tree_;
  bool exclusion_ = false;
  bool include_id_ = true;
};

struct Projection::Tree::Member {
  std::string name;
  Tree tree;
};

}  // namespace orv::platform::docstore
