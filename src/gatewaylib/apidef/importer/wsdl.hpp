#pragma once
// WSDL 1.1 service descriptions as versions: one port of each service is picked, and every
// operation of that port's binding (SOAP 1.1, SOAP 1.2 over HTTP, or plain HTTP) becomes a
// tracked endpoint and a URL rewrite to the port's address. WSDL 2.0 is refused.
//
// Each document owns its tables of bindings and port choices; imports share nothing.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/apidef/importer/importer.hpp"
#include "platform/xml/token_reader.hpp"

namespace orv::gatewaylib::apidef::importer {

inline constexpr std::string_view kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view kWsdlHttpNamespace = "http://schemas.xmlsoap.org/wsdl/http/";
inline constexpr std::string_view kWsdlSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view kWsdlSoap12Namespace = "http://schemas.xmlsoap.org/wsdl/soap12/";
inline constexpr std::string_view kWsdl2Namespace = "http://www.w3.org/ns/wsdl";

inline constexpr const char* kWsdlVersionName = "1.0.0";
inline constexpr const char* kWsdl2NotSupported = "WSDL 2.0 is not supported";
inline constexpr const char* kWsdlNoDefinitions =
    "Invalid WSDL file. WSDL definition must start contain <definitions> element";
inline constexpr const char* kWsdlBindingNameEmpty = "Binding name is empty. Malformed wsdl";
inline constexpr const char* kWsdlOperationNameEmpty = "Operation name is empty. Malformed wsdl";
inline constexpr const char* kWsdlProcessingError = "Error processing wsdl file";

struct WSDLAddress {
  std::string Location;
};

struct WSDLPort {
  std::string Name;
  std::string Binding;  // the binding's qualified name, usually prefix:name
  WSDLAddress Address;
};

struct WSDLService {
  std::string Name;
  std::vector<WSDLPort> Ports;
};

struct WSDLOperation {
  std::string Name;
  std::string Endpoint;  // the HTTP location, placeholders in braces
  bool IsUrlReplacement = false;

  // Reads the operation element whose start tag `start` was just read.
  Status UnmarshalXML(platform::xml::TokenReader& reader, const platform::xml::Token& start);
};

struct WSDLBinding {
  std::string Name;
  std::vector<WSDLOperation> Operations;
  std::string Protocol;  // "http", "soap" or "soap12"
  std::string Method;    // the HTTP method of every operation
  bool isSupportedProtocol = false;

  // Reads the binding element whose start tag `start` was just read; registers the binding in
  // `binding_list` when it was read to its end.
  Status UnmarshalXML(platform::xml::TokenReader& reader, const platform::xml::Token& start,
                      std::map<std::string, WSDLBinding>& binding_list);
};

struct WSDL {
  std::vector<WSDLService> Services;
  std::vector<WSDLBinding> Bindings;
};

class WSDLDef : public APIImporter {
 public:
  WSDL Definition;

  Status LoadFrom(std::istream& in) override;
  // The document from text in memory, through the same readers.
  Status LoadFromString(std::string_view document);
  // Chooses the port to import per service name (added to or replacing earlier choices).
  void SetServicePortMapping(const std::map<std::string, std::string>& service_port_names);

  Result<VersionInfo> ConvertIntoApiVersion(bool as_mock) override;
  Result<APIDefinition> ToAPIDefinition(const std::string& org_id, const std::string& upstream_url,
                                        bool as_mock) override;

  // The document element reader.
  Status UnmarshalXML(platform::xml::TokenReader& reader, const platform::xml::Token& start);

 private:
  std::map<std::string, WSDLBinding> binding_list_;
  std::map<std::string, std::string> port_name_;
};

// A location's wildcard form: each {placeholder} becomes ".*".
std::string ReplaceWildCards(std::string_view location);
// The text after the first ":", or all of it.
std::string TrimNamespace(std::string_view qualified_name);

}  // namespace orv::gatewaylib::apidef::importer
