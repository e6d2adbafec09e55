/*
 * Checks the WSDL importer by feeding it small documents assembled from string pieces and
 * comparing the endpoints, rewrites, errors and log lines that come out. Document wraps content in
 * a definitions element, Service and Port build the service part, and the binding constants are
 * referred to by name from the ports. Convert loads, sets the port mapping, converts, and flattens
 * the result into sets that the table tests compare. Every WSDLDef is local to a test or helper
 * call, so no state carries over between cases.
 */
#include "gatewaylib/apidef/importer/wsdl.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/log_capture.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

// The prefixes declared here are the ones the binding constants and Port rely on; content that
// uses another must declare it itself, as the o:binding case does. The types element puts a
// foreign schema in front of the content, so each document also makes the reader get past an
// element outside the WSDL namespaces.
std::string Document(const std::string& content) {
  return R"(<?xml version="1.0"?>
<wsdl:definitions xmlns:wsdl="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:http="http://schemas.xmlsoap.org/wsdl/http/"
    xmlns:tns="urn:t" targetNamespace="urn:t">
  <wsdl:types><x:schema xmlns:x="http://www.w3.org/2001/XMLSchema"/></wsdl:types>
)" + content +
         "\n</wsdl:definitions>";
}

// The arguments go into the markup unescaped, so they must already be valid XML. An empty `ports`
// gives a service without ports.
std::string Service(const char* name, const std::string& ports) {
  return std::string("<wsdl:service name=\"") + name + "\">" + ports + "</wsdl:service>";
}

std::string Port(const char* name, const char* binding, const char* address) {
  return std::string("<wsdl:port name=\"") + name + "\" binding=\"" + binding +
         "\"><soap:address location=\"" + address + "\"/></wsdl:port>";
}

// The transport ending in soap/http sets this binding apart from the smtp one that
// ServicesThatCannotBeImported expects to be skipped. GetPrice has an input child and SetPrice has
// none; both must become endpoints.
const std::string kSoapBinding = R"(
  <wsdl:binding name="PriceSoap" type="tns:PricePort">
    <soap:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="GetPrice"><soap:operation soapAction="urn:get"/>
      <wsdl:input><soap:body use="literal"/></wsdl:input></wsdl:operation>
    <wsdl:operation name="SetPrice"><soap:operation soapAction="urn:set"/></wsdl:operation>
  </wsdl:binding>)";

const std::string kSoap12Binding = R"(
  <wsdl:binding name="PriceSoap12" type="tns:PricePort">
    <soap12:binding transport="http://schemas.xmlsoap.org/soap/http"/>
    <wsdl:operation name="GetPrice"><soap12:operation soapAction="urn:get"/></wsdl:operation>
  </wsdl:binding>)";

// The raw string needs its own delimiter W because the text contains a closing parenthesis
// followed by a quote, in "/quote/(symbol)", which would end a plain raw literal. Latest carries
// urlReplacement, so (symbol) is expected as {symbol} in the path and as .* in the match pattern.
const std::string kHttpBinding = R"W(
  <wsdl:binding name="QuoteHttp" type="tns:QuotePort">
    <http:binding verb="GET"/>
    <wsdl:operation name="Latest"><http:operation location="/quote/(symbol)"/>
      <wsdl:input><http:urlReplacement/></wsdl:input></wsdl:operation>
    <wsdl:operation name="Items"><http:operation location="items"/>
      <wsdl:input><http:urlEncoded/></wsdl:input></wsdl:operation>
  </wsdl:binding>)W";

using Endpoints = std::set<std::pair<std::string, std::string>>;
using Rewrites = std::set<std::tuple<std::string, std::string, std::string, std::string>>;

// When `error` is set, both sets are empty. A load failure starts with "load: ", so a test that
// expects a conversion error does not pass on a document that failed to load.
struct Converted {
  Endpoints tracked;
  Rewrites rewrites;
  std::string error;
};

Converted Convert(const std::string& content,
                  const std::map<std::string, std::string>& ports = {}) {
  WSDLDef def;
  std::istringstream in(Document(content));
  if (auto st = def.LoadFrom(in); !st) return {{}, {}, "load: " + st.error().message};
  // The mapping comes after loading but must come before the conversion, whose result depends on
  // the chosen port.
  def.SetServicePortMapping(ports);
  // Mocking is asked for here, yet the tables expect ordinary tracked endpoints and rewrites.
  auto version = def.ConvertIntoApiVersion(true);
  if (!version) return {{}, {}, version.error().message};
  Converted out;
  // These expectations hold for every document that converts, so the tables need not repeat them.
  EXPECT_EQ(version->Name, "1.0.0");
  EXPECT_TRUE(version->UseExtendedPaths);
  EXPECT_FALSE(version->ExtendedPaths.Internal.IsNull());
  // Sets drop order and duplicates, so the tables compare which entries exist, not their sequence.
  for (const auto& e : version->ExtendedPaths.TrackEndpoints) out.tracked.emplace(e.Path, e.Method);
  for (const auto& r : version->ExtendedPaths.URLRewrite) {
    out.rewrites.emplace(r.Path, r.Method, r.MatchPattern, r.RewriteTo);
    EXPECT_TRUE(r.Triggers.empty());
  }
  return out;
}

TEST(Wsdl, BindingsBecomeEndpointsAndRewrites) {
  struct Case {
    const char* name;
    std::string content;
    // Service name to port name. Left empty, the first port of each service is expected to be
    // taken.
    std::map<std::string, std::string> ports;
    // Pairs of path and method. With an empty location the path is the service name alone, and
    // without a verb the method stays empty, giving {"Svc", ""}.
    Endpoints tracked;
    // Path, method, match pattern and target, in the order Convert puts them in.
    Rewrites rewrites;
  } cases[] = {
      {"SOAP 1.1",
       kSoapBinding + Service("Service", Port("P", "tns:PriceSoap", "http://up/price")),
       {},
       {{"Service/GetPrice", "POST"}, {"Service/SetPrice", "POST"}},
       {{"Service/GetPrice", "POST", "Service/GetPrice", "http://up/price"},
        {"Service/SetPrice", "POST", "Service/SetPrice", "http://up/price"}}},
      {"SOAP 1.2, binding named without prefix",
       kSoap12Binding + Service("S", Port("P", "PriceSoap12", "http://up/12")),
       {},
       {{"S/GetPrice", "POST"}},
       {{"S/GetPrice", "POST", "S/GetPrice", "http://up/12"}}},
      {"HTTP with and without url replacement",
       kHttpBinding + Service("Service", Port("P", "tns:QuoteHttp", "http://q")),
       {},
       {{"Service/quote/{symbol}", "GET"}, {"Service/items", "GET"}},
       {{"Service/quote/{symbol}", "GET", "(/quote/.*)", "http://q$1"},
        {"Service/items", "GET", "(items.*)", "http://q$1"}}},
      {"first port when no mapping",
       kSoapBinding + kHttpBinding +
           Service("S",
                   Port("A", "tns:PriceSoap", "http://a") + Port("B", "tns:QuoteHttp", "http://b")),
       {},
       {{"S/GetPrice", "POST"}, {"S/SetPrice", "POST"}},
       {{"S/GetPrice", "POST", "S/GetPrice", "http://a"},
        {"S/SetPrice", "POST", "S/SetPrice", "http://a"}}},
      {"mapped port",
       kSoapBinding + kHttpBinding +
           Service("S",
                   Port("A", "tns:PriceSoap", "http://a") + Port("B", "tns:QuoteHttp", "http://b")),
       {{"S", "B"}},
       {{"S/quote/{symbol}", "GET"}, {"S/items", "GET"}},
       {{"S/quote/{symbol}", "GET", "(/quote/.*)", "http://b$1"},
        {"S/items", "GET", "(items.*)", "http://b$1"}}},
      {"empty HTTP location and no verb",
       R"(<wsdl:binding name="H"><http:binding/><wsdl:operation name="Op"><http:operation location=""/></wsdl:operation></wsdl:binding>)" +
           Service("Svc", Port("P", "tns:H", "http://h")),
       {},
       {{"Svc", ""}},
       {{"Svc", "", "(.*)", "http://h$1"}}},
      {"unnamed and portless services are skipped",
       kSoapBinding + Service("", Port("P", "tns:PriceSoap", "http://x")) + Service("Empty", "") +
           Service("S", Port("P", "tns:PriceSoap", "http://s")),
       {},
       {{"S/GetPrice", "POST"}, {"S/SetPrice", "POST"}},
       {{"S/GetPrice", "POST", "S/GetPrice", "http://s"},
        {"S/SetPrice", "POST", "S/SetPrice", "http://s"}}},
  };
  for (const auto& c : cases) {
    auto got = Convert(c.content, c.ports);
    // The checks do not stop the loop, so one failing case still lets the others run, and the
    // error message appears beside the set differences.
    EXPECT_EQ(got.error, "") << c.name;
    EXPECT_EQ(got.tracked, c.tracked) << c.name;
    EXPECT_EQ(got.rewrites, c.rewrites) << c.name;
  }
}

// Each document has a single service, so skipping it leaves nothing to import and the whole
// conversion fails with the general error; the actual reason is expected in the log. When a usable
// service stands beside skipped ones, as in the last case of the previous test, the import
// succeeds.
TEST(Wsdl, ServicesThatCannotBeImported) {
  // The operation is present so that the transport, not an empty operation list, is the reason for
  // skipping.
  const std::string soap_over_smtp = R"(<wsdl:binding name="Mail">
      <soap:binding transport="http://schemas.xmlsoap.org/soap/smtp"/>
      <wsdl:operation name="Send"/></wsdl:binding>)";
  const std::string no_protocol =
      R"(<wsdl:binding name="Bare"><wsdl:operation name="Op"/></wsdl:binding>)";
  // The reverse of the two above: a supported protocol with nothing to import.
  const std::string no_operations =
      R"(<wsdl:binding name="Idle"><http:binding verb="GET"/></wsdl:binding>)";
  struct Case {
    const char* name;
    std::string content;
    std::map<std::string, std::string> ports;
    const char* log;
  } cases[] = {
      {"SOAP over another transport",
       soap_over_smtp + Service("S", Port("P", "tns:Mail", "x")),
       {},
       "Unsupported transport protocol. Skipping process of the service S"},
      {"no protocol element",
       no_protocol + Service("S", Port("P", "tns:Bare", "x")),
       {},
       "Unsupported transport protocol. Skipping process of the service S"},
      {"no operations",
       no_operations + Service("S", Port("P", "tns:Idle", "x")),
       {},
       "No operation found for binding Idle of service S"},
      {"unknown binding",
       Service("S", Port("P", "tns:Nope", "x")),
       {},
       "Binding for port P of service S not found. Termination processing of the service"},
      {"mapped port missing",
       kSoapBinding + Service("S", Port("P", "tns:PriceSoap", "x")),
       {{"S", "Other"}},
       "Port for service S not found. Skiping processing of the service"},
      {"no ports",
       Service("S", ""),
       {},
       "Port for service S not found. Skiping processing of the service"},
  };
  for (const auto& c : cases) {
    // Created inside the loop so that each case counts only its own lines; several cases expect
    // the same text.
    test_support::LogCapture log;
    auto got = Convert(c.content, c.ports);
    EXPECT_EQ(got.error, kWsdlProcessingError) << c.name;
    EXPECT_EQ(log.Count(c.log), 1) << c.name << "\n" << log.Text();
  }
}

// These failures must surface while the document is read, before any conversion. The element name
// alone is not enough: definitions without a namespace, or in another one, is refused. In the last
// case the closing tag that Document appends meets an operation that is still open, hence the
// syntax error.
TEST(Wsdl, DocumentErrors) {
  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      {R"(<description xmlns="http://www.w3.org/ns/wsdl"/>)", kWsdl2NotSupported},
      {R"(<definitions/>)", kWsdlNoDefinitions},
      {R"(<x:definitions xmlns:x="urn:other"/>)", kWsdlNoDefinitions},
      {" ", "XML document is empty"},
      {Document(R"(<wsdl:binding><http:binding/></wsdl:binding>)"), kWsdlBindingNameEmpty},
      {Document(R"(<wsdl:binding name="B"><http:binding/><wsdl:operation/></wsdl:binding>)"),
       kWsdlOperationNameEmpty},
      {Document(R"(<wsdl:binding name="B"><o:binding xmlns:o="urn:o"/></wsdl:binding>)"),
       "WSDL binding B was not read to its end: unsupported protocol"},
      {Document(R"(<wsdl:binding name="B"><http:binding/><wsdl:operation name="x">)"),
       "XML syntax error"},
  };
  for (const auto& c : cases) {
    WSDLDef def;
    auto st = def.LoadFromString(c.document);
    ASSERT_FALSE(st) << c.document;
    // Only the start of the message is compared, so it may go on with details. A message shorter
    // than the expected text compares unequal.
    EXPECT_EQ(st.error().message.substr(0, c.error.size()), c.error) << "[" << c.document << "]";
  }
}

TEST(Wsdl, NewDefinition) {
  WSDLDef def;
  ASSERT_TRUE(def.LoadFromString(
      Document(kSoapBinding + Service("Service", Port("P", "tns:PriceSoap", "http://up")))));
  // Started after loading, so only lines from the conversion are counted.
  test_support::LogCapture log;
  auto api = def.ToAPIDefinition("org", "http://target", true);
  ASSERT_TRUE(api);
  EXPECT_EQ(log.Count("Mocks not supported for WSDL definitions, ignoring option"), 1);
  EXPECT_EQ(api->Name, "Service");
  EXPECT_EQ(api->Proxy.ListenPath, "/Service/");
  EXPECT_TRUE(api->Proxy.StripListenPath);
  EXPECT_EQ(api->Proxy.TargetURL, "http://target");
  EXPECT_EQ(api->VersionData.DefaultVersion, "1.0.0");
  EXPECT_EQ(api->VersionData.Versions.count("1.0.0"), 1u);

  // No service, or a first service without a name, gives no API (its listen path would be "//").
  for (const std::string& content :
       {kSoapBinding, Service("", Port("P", "tns:PriceSoap", "x")) + kSoapBinding +
                          Service("S", Port("P", "tns:PriceSoap", "x"))}) {
    WSDLDef other;
    // Both documents load without error; the refusal comes from ToAPIDefinition. In the second one
    // the usable service S does not help, because the unnamed service stands first.
    ASSERT_TRUE(other.LoadFromString(Document(content)));
    auto refused = other.ToAPIDefinition("org", "u", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kWsdlProcessingError);
  }
}

// The second document names the same service and binding as the first but defines no binding
// itself. Its conversion therefore has to fail, even while the first definition is alive with that
// binding loaded and converts.
TEST(Wsdl, ImportsShareNoTables) {
  WSDLDef first;
  ASSERT_TRUE(
      first.LoadFromString(Document(kSoapBinding + Service("S", Port("P", "tns:PriceSoap", "x")))));
  first.SetServicePortMapping({{"S", "P"}});
  WSDLDef second;
  ASSERT_TRUE(second.LoadFromString(Document(Service("S", Port("Q", "tns:PriceSoap", "x")))));
  EXPECT_TRUE(first.ConvertIntoApiVersion(false));
  auto version = second.ConvertIntoApiVersion(false);  // neither the binding nor the port choice
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message, kWsdlProcessingError);
}

TEST(Wsdl, WildCardsAndNamespaces) {
  EXPECT_EQ(ReplaceWildCards("/quote/{symbol}/latest"), "/quote/.*/latest");
  // Neighbouring placeholders each give their own ".*", a "}" without an opening brace gives one
  // too, an unclosed "{" drops the rest of the text, and the non-ASCII letter passes through
  // unchanged.
  EXPECT_EQ(ReplaceWildCards("/a/{x}{y}/b}c/é{z"), "/a/.*.*/b.*c/é");
  EXPECT_EQ(TrimNamespace("tns:Binding"), "Binding");
  EXPECT_EQ(TrimNamespace("Binding"), "Binding");
  EXPECT_EQ(TrimNamespace("a:b:c"), "b:c");
}

}  // namespace
}  // namespace orv::gatewaylib::apidef::importer
