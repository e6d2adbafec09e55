// Links in template data: every way a template reaches a value sees the linked node exactly
// as it would see a copy of it, and a binary node that is no link of this process stays inert.
#include <gtest/gtest.h>

#include "platform/gotemplate/link.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::platform::gotemplate {
namespace {

std::string RenderWith(Mode mode, std::string_view text, const Json& data) {
  TemplateSet set(mode);
  if (auto st = set.Parse("page", text); !st) return "PARSE ERROR: " + st.error().message;
  auto out = set.Execute("page", data);
  if (!out) return "EXEC ERROR: " + out.error().message;
  return *out;
}

// What the data links to: a map with a nested list and map, text that needs escaping.
const Json& Policy() {
  static const Json policy = {{"name", "Gold <plan>"},
                              {"rate", 2.5},
                              {"tags", {"a", "b&c"}},
                              {"rights", {{"api2", {{"versions", {"v2"}}}}, {"api1", Json::object()}}},
                              {"active", true}};
  return policy;
}

// The same data twice: once with copies of the policy, once with links to it (and a link to
// a link, and a link as a list element and as the whole dot).
Json DataWithCopies() {
  return {{"Keys", {{"k1", {{{"name", "Orders"}, {"PolicyData", Policy()}}}}}},
          {"APIS", {{"p1", {{"name", "Orders"}, {"PolicyData", Policy()}}}}},
          {"List", {Policy(), Policy()}},
          {"Empty", Json::object()}};
}

Json DataWithLinks(Json& element) {
  static const Json empty = Json::object();
  element = {{"name", "Orders"}, {"PolicyData", Link(Policy())}};
  Json keys = {{"k1", Json::array()}};
  keys["k1"].push_back(element);
  return {{"Keys", std::move(keys)},
          {"APIS", {{"p1", Link(element)}}},
          {"List", {Link(Policy()), Link(Link(Policy()))}},
          {"Empty", Link(empty)}};
}

struct LinkCase {
  const char* name;
  Mode mode;
  const char* text;
};

class LinkedData : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedData, RendersAsTheCopiedValueWould) {
  const auto& c = GetParam();
  Json element;
  const Json linked = DataWithLinks(element);
  const std::string want = RenderWith(c.mode, c.text, DataWithCopies());
  ASSERT_EQ(want.find("ERROR"), std::string::npos) << want;
  EXPECT_EQ(RenderWith(c.mode, c.text, linked), want) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Reaches, LinkedData,
    ::testing::Values(
        LinkCase{"field_chain", Mode::kHtml, "{{.APIS.p1.PolicyData.name}} {{.APIS.p1.name}}"},
        LinkCase{"range_over_map_and_list", Mode::kHtml,
                 "{{range $k, $es := .Keys}}{{range $es}}{{$k}}={{.PolicyData.rate}}"
                 "{{range .PolicyData.tags}}[{{.}}]{{end}}{{end}}{{end}}"
                 "{{range .List}}{{.name}};{{end}}"},
        LinkCase{"range_over_linked_map_in_key_order", Mode::kText,
                 "{{range $api, $r := .APIS.p1.PolicyData.rights}}{{$api}}:{{$r.versions}} {{end}}"},
        LinkCase{"print_whole_maps", Mode::kText, "{{.APIS}} {{.List}} {{print .Keys}}"},
        LinkCase{"printf_verbs", Mode::kText, "{{printf \"%v|%s\" .APIS.p1 .List}}"},
        LinkCase{"index_len_slice", Mode::kText,
                 "{{index .APIS \"p1\" \"PolicyData\" \"name\"}} {{len .APIS.p1.PolicyData}} "
                 "{{len .List}} {{(index .List 1).rate}} {{range slice .List 1}}{{.name}}{{end}}"},
        LinkCase{"conditions_and_with", Mode::kText,
                 "{{if .APIS.p1.PolicyData.active}}on{{end}}{{if .Empty}}full{{else}}empty{{end}}"
                 "{{with .List}}{{len .}}{{end}}{{if eq .APIS.p1.PolicyData.rate 2.5}}!{{end}}"},
        LinkCase{"script_and_attribute", Mode::kHtml,
                 "<script>var p = {{.APIS.p1}}; var l = {{.List}};</script>"
                 "<a title=\"{{.APIS.p1.PolicyData.name}}\" href=\"/x?{{.APIS.p1.PolicyData.tags}}\">"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkedData, ABinaryNodeThatIsNoLinkStaysABinaryNode) {
  const Json target = "secret";
  const Json link = Link(target);
  auto forged_bytes = link.get_binary();
  forged_bytes.back() ^= 1;  // the right address, a wrong seal
  const std::vector<std::uint8_t> wrong_size(8, 0);
  const Json forged = Json::binary(forged_bytes, forged_bytes.subtype());
  const Json short_one = Json::binary(wrong_size, forged_bytes.subtype());
  const Json plain = Json::binary(std::vector<std::uint8_t>{1, 2, 3});
  for (const Json* node : {&forged, &short_one, &plain}) {
    EXPECT_EQ(&Resolve(*node), node);
    EXPECT_EQ(RenderWith(Mode::kText, "{{.}}", *node), "[binary]");
  }
  EXPECT_EQ(&Resolve(link), &target);
  EXPECT_EQ(RenderWith(Mode::kText, "{{.}}", link), "secret");
}

}  // namespace
}  // namespace orv::platform::gotemplate
