/*
 * Reads a WSDL 1.1 document token by token and turns its services into tracked endpoints with URL
 * rewrites. LoadFromString finds the root element and hands it to WSDLDef::UnmarshalXML, which
 * collects services and bindings; each nested reader consumes its own element up to the end tag.
 * Conversion then links service to port to binding by name, so the order of services and bindings
 * in the document does not matter. A port mapping must be set before converting to have an effect.
 */
#include "gatewaylib/apidef/importer/wsdl.hpp"

#include <fmt/format.h>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

using platform::xml::Token;
using platform::xml::TokenKind;
using platform::xml::TokenReader;

// The next token inside an element: the end of the document there is an error.
Result<Token> NextInside(TokenReader& reader) {
  // Two layers are checked: a failed read, then an empty optional, which means the document has
  // ended.
  auto token = reader.Next();
  if (!token) return std::unexpected(token.error());
  if (!*token) return Fail("unexpected end of XML document", ErrorKind::kInvalidArgument);
  return std::move(**token);
}

bool Is(const platform::xml::Name& name, std::string_view space, std::string_view local) {
  return name.space == space && name.local == local;
}

// Expects the start tag to be consumed already and reads up to the matching end tag. Child
// elements are skipped whole, so the first end token seen here is the port's own.
Status ReadPort(TokenReader& reader, const Token& start, WSDLPort& port) {
  port.Name = start.AttrValue("name").value_or("");
  port.Binding = start.AttrValue("binding").value_or("");
  while (true) {
    auto token = NextInside(reader);
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) return {};
    if (token->kind != TokenKind::kStart) continue;
    // Compared by local name alone, so the address elements of the HTTP, SOAP and SOAP 1.2
    // extensions all count.
    if (token->name.local == "address") {
      if (auto location = token->AttrValue("location")) port.Address.Location = *location;
    }
    if (auto st = reader.Skip(); !st) return st;
  }
}

Status ReadService(TokenReader& reader, const Token& start, WSDLService& service) {
  service.Name = start.AttrValue("name").value_or("");
  while (true) {
    auto token = NextInside(reader);
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) return {};
    if (token->kind != TokenKind::kStart) continue;
    if (Is(token->name, kWsdlNamespace, "port")) {
      WSDLPort port;
      // ReadPort consumes the port's end tag, which keeps the next end token here the service's
      // own.
      if (auto st = ReadPort(reader, *token, port); !st) return st;
      service.Ports.push_back(std::move(port));
    } else if (auto st = reader.Skip(); !st) {
      return st;
    }
  }
}

// "a/b/http" gives "http", and a text without a slash comes back whole; the SOAP transport check
// relies on this.
std::string LastPiece(std::string_view text) {
  auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// Also logged after the more specific errors about a missing binding or an unsupported protocol,
// so such a service leaves two messages.
void LogPortNotFound(const std::string& service) {
  log::Get().Base().Errorf("Port for service {} not found. Skiping processing of the service",
                           service);
}

}  // namespace

std::string ReplaceWildCards(std::string_view location) {
  // "{" and "}" are ASCII and never part of a longer UTF-8 sequence: bytes are enough.
  std::string out;
  bool inside = false;
  for (char c : location) {
    if (c == '{') {
      inside = true;
    } else if (c == '}') {
      out += ".*";
      inside = false;
    } else if (!inside) {
      out += c;
    }
  }
  return out;
}

// A port refers to its binding by a prefixed name, while the binding list is keyed by the bare
// one: "tns:StockSoap" gives "StockSoap", and a name without a colon is unchanged.
std::string TrimNamespace(std::string_view qualified_name) {
  auto colon = qualified_name.find(':');
  return std::string(colon == std::string_view::npos ? qualified_name
                                                     : qualified_name.substr(colon + 1));
}

// Reads one operation up to its end tag. An HTTP operation element supplies the endpoint, and its
// siblings are then read on token by token, since urlReplacement can lie deeper inside them.
// Before that element, and in SOAP operations, child elements are skipped whole.
Status WSDLOperation::UnmarshalXML(TokenReader& reader, const Token& start) {
  Name = start.AttrValue("name").value_or("");
  if (Name.empty()) return Fail(kWsdlOperationNameEmpty);
  enum class State { kNone, kHttp, kSoap } state = State::kNone;
  while (true) {
    auto token = NextInside(reader);
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) {
      // End tags of elements that were read on also arrive here, the HTTP extension's own
      // "operation" among them, so the namespace has to match before the loop may stop.
      if (Is(token->name, kWsdlNamespace, "operation")) return {};
      continue;
    }
    if (token->kind != TokenKind::kStart) continue;
    if (token->name.local == "operation") {
      if (token->name.space == kWsdlHttpNamespace) {
        if (auto location = token->AttrValue("location")) Endpoint = *location;
        state = State::kHttp;
        continue;  // its content is read on
      }
      if (token->name.space == kWsdlSoapNamespace || token->name.space == kWsdlSoap12Namespace) {
        state = State::kSoap;
      }
    } else if (state == State::kHttp) {
      if (token->name.local == "urlReplacement") {
        IsUrlReplacement = true;
        // Brings the placeholders into the form that ReplaceWildCards understands: "/rate/(id)"
        // becomes "/rate/{id}". The endpoint is already set at this point, because the state
        // becomes kHttp only after its location was read.
        for (char& c : Endpoint) {
          if (c == '(') c = '{';
          if (c == ')') c = '}';
        }
      }
      continue;  // the content of other elements is read on
    }
    if (auto st = reader.Skip(); !st) return st;
  }
}

// Reads one binding up to its end tag and files it under its name. The protocol element has to
// come before the operations: they are read as operations only once isSupportedProtocol is true.
Status WSDLBinding::UnmarshalXML(TokenReader& reader, const Token& start,
                                 std::map<std::string, WSDLBinding>& binding_list) {
  Name = start.AttrValue("name").value_or("");
  if (Name.empty()) return Fail(kWsdlBindingNameEmpty);
  while (true) {
    auto token = NextInside(reader);
    if (!token) {
      log::Get().Error("Error will parsing WSDL file: " + token.error().message);
      return std::unexpected(token.error());
    }
    if (token->kind == TokenKind::kEnd) {
      if (Is(token->name, kWsdlNamespace, "binding")) {
        // Filed only when complete, so a binding that fails halfway is not in the list. A later
        // binding of the same name replaces the earlier one.
        binding_list[Name] = *this;
        return {};
      }
      continue;
    }
    if (token->kind != TokenKind::kStart) continue;
    const auto& name = token->name;
    if (name.local == "binding") {
      if (name.space == kWsdlHttpNamespace) {
        isSupportedProtocol = true;
        Protocol = "http";
        if (auto verb = token->AttrValue("verb")) Method = *verb;
      } else if (name.space == kWsdlSoapNamespace || name.space == kWsdlSoap12Namespace) {
        isSupportedProtocol = true;
        Protocol = name.space == kWsdlSoapNamespace ? "soap" : "soap12";
        // SOAP is accepted over HTTP only, and its calls are then POST. With another transport the
        // binding is still read and filed, marked unsupported, and conversion skips the services
        // that use it.
        if (LastPiece(token->AttrValue("transport").value_or("")) == "http") {
          Method = "POST";
        } else {
          isSupportedProtocol = false;
        }
      } else {
        log::Get().Base().Debugf("Unsupported binding protocol is used {}:{}", name.space,
                                 name.local);
        isSupportedProtocol = false;
        // Harsher than an unsupported SOAP transport: the error passes up through
        // WSDLDef::UnmarshalXML and ends the whole load.
        return Fail("WSDL binding " + Name + " was not read to its end: unsupported protocol",
                    ErrorKind::kInvalidArgument);
      }
      continue;
    }
    if (name.local == "operation") {
      if (name.space == kWsdlNamespace && isSupportedProtocol) {
        WSDLOperation operation;
        if (auto st = operation.UnmarshalXML(reader, *token); !st) return st;
        Operations.push_back(std::move(operation));
      }
      continue;  // otherwise its content is read on as part of the binding
    }
    if (auto st = reader.Skip(); !st) return st;
  }
}

Status WSDLDef::UnmarshalXML(TokenReader& reader, const Token& start) {
  // Tested before the general root check so that a WSDL 2 document gets its own message.
  if (start.name.space == kWsdl2Namespace) return Fail(kWsdl2NotSupported);
  if (!Is(start.name, kWsdlNamespace, "definitions")) return Fail(kWsdlNoDefinitions);
  while (true) {
    auto token = NextInside(reader);
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::kEnd) return {};
    if (token->kind != TokenKind::kStart) continue;
    if (Is(token->name, kWsdlNamespace, "service")) {
      WSDLService service;
      if (auto st = ReadService(reader, *token, service); !st) return st;
      Definition.Services.push_back(std::move(service));
    } else if (Is(token->name, kWsdlNamespace, "binding")) {
      WSDLBinding binding;
      // The binding enters binding_list_ during this call, as a copy, so moving it into
      // Definition.Bindings afterwards does not disturb the entry used by the conversion.
      if (auto st = binding.UnmarshalXML(reader, *token, binding_list_); !st) return st;
      Definition.Bindings.push_back(std::move(binding));
    } else if (auto st = reader.Skip(); !st) {
      return st;
    }
  }
}

// Passes over everything before the first start tag, such as an XML declaration or comments, and
// takes that element as the root. A document without any element gives the same error as a wrong
// root.
Status WSDLDef::LoadFromString(std::string_view document) {
  TokenReader reader(document);
  while (true) {
    auto token = reader.Next();
    if (!token) return std::unexpected(token.error());
    if (!*token) return Fail(kWsdlNoDefinitions);
    if ((*token)->kind == TokenKind::kStart) return UnmarshalXML(reader, **token);
  }
}

Status WSDLDef::LoadFrom(std::istream& in) { return LoadFromString(ReadAll(in)); }

// Merges into the mapping: a service named again gets the new port, and services not named here
// keep theirs.
void WSDLDef::SetServicePortMapping(const std::map<std::string, std::string>& service_port_names) {
  for (const auto& [service, port] : service_port_names) port_name_[service] = port;
}

// Builds one version from all usable services. A service whose port, binding, protocol or
// operations are missing or unsupported is logged and skipped; the call fails only when none is
// left. The mock flag has no effect.
Result<VersionInfo> WSDLDef::ConvertIntoApiVersion(bool /*as_mock*/) {
  VersionInfo version;
  version.Name = kWsdlVersionName;
  version.UseExtendedPaths = true;
  auto& paths = version.ExtendedPaths;
  paths.TrackEndpoints.MarkSet();
  paths.URLRewrite.MarkSet();
  // No entry is added to this list below, so without the mark it would stay null.
  paths.Internal.MarkSet();
  int imported = 0;
  for (const auto& service : Definition.Services) {
    if (service.Name.empty()) continue;
    std::string wanted;
    // A mapped port takes precedence; with no mapping, or an empty one, the service's first port
    // is used. A mapped name that matches no port does not fall back to the first: the service is
    // skipped.
    if (auto it = port_name_.find(service.Name); it != port_name_.end()) wanted = it->second;
    if (wanted.empty() && !service.Ports.empty()) wanted = service.Ports.front().Name;
    const WSDLPort* port = nullptr;
    for (const auto& p : service.Ports) {
      if (p.Name == wanted) {
        port = &p;
        break;
      }
    }
    if (port == nullptr) {
      LogPortNotFound(service.Name);
      continue;
    }
    auto found = binding_list_.find(TrimNamespace(port->Binding));
    if (found == binding_list_.end()) {
      log::Get().Base().Errorf(
          "Binding for port {} of service {} not found. Termination processing of the service",
          port->Name, service.Name);
      LogPortNotFound(service.Name);
      continue;
    }
    const WSDLBinding& binding = found->second;
    if (!binding.isSupportedProtocol) {
      log::Get().Base().Errorf("Unsupported transport protocol. Skipping process of the service {}",
                               service.Name);
      LogPortNotFound(service.Name);
      continue;
    }
    if (binding.Operations.empty()) {
      log::Get().Base().Errorf("No operation found for binding {} of service {}\n", binding.Name,
                               service.Name);
      continue;
    }
    // Counted after all checks, so every imported service adds at least one endpoint.
    ++imported;
    const bool http = binding.Protocol == "http";
    // For service "Stock", the HTTP endpoints "quote" and "/quote" both give the path
    // "Stock/quote", and an empty one gives "Stock".
    for (const auto& operation : binding.Operations) {
      std::string path;
      URLRewriteMeta rewrite;
      if (http) {
        // An empty location stands for the service itself.
        if (operation.Endpoint.empty())
          path = service.Name;
        else if (operation.Endpoint.front() == '/')
          path = service.Name + operation.Endpoint;
        else
          path = service.Name + "/" + operation.Endpoint;
        // The group leaves out the service name, so "$1" carries just the part to append to the
        // port's address. With replacement, "/quote/{id}" gives "(/quote/.*)"; without it,
        // "/quote" gives "(/quote.*)", which also takes whatever follows.
        rewrite.MatchPattern = operation.IsUrlReplacement
                                   ? "(" + ReplaceWildCards(operation.Endpoint) + ")"
                                   : "(" + operation.Endpoint + ".*)";
        rewrite.RewriteTo = port->Address.Location + "$1";
      } else {
        // SOAP operations of a port share one address, so the operation name serves only to tell
        // the paths apart, as in "Stock/GetQuote". The rewrite has no group: each call goes to the
        // bare port address.
        path = service.Name + "/" + operation.Name;
        rewrite.MatchPattern = path;
        rewrite.RewriteTo = port->Address.Location;
      }
      // Every operation gets a tracked endpoint and a rewrite with the same path and method.
      paths.TrackEndpoints.push_back(TrackEndpointMeta{path, binding.Method});
      rewrite.Path = path;
      rewrite.Method = binding.Method;
      paths.URLRewrite.push_back(std::move(rewrite));
    }
  }
  if (imported == 0) return Fail(kWsdlProcessingError);
  return version;
}

Result<APIDefinition> WSDLDef::ToAPIDefinition(const std::string& org_id,
                                               const std::string& upstream_url, bool as_mock) {
  // The first service names the API and its listen path: without one there is no API.
  if (Definition.Services.empty() || Definition.Services.front().Name.empty()) {
    return Fail(kWsdlProcessingError);
  }
  // Stays valid through the conversion below, which does not change Definition. The first service
  // gives the name even if the conversion then skips it.
  const std::string& name = Definition.Services.front().Name;
  APIDefinition def = NewDefinitionTemplate(name, org_id, upstream_url);
  // Uses the service name, where the Swagger import uses the api_id.
  def.Proxy.ListenPath = "/" + name + "/";
  if (as_mock) log::Get().Warning("Mocks not supported for WSDL definitions, ignoring option");
  auto version = ConvertIntoApiVersion(false);
  if (!version) return std::unexpected(version.error());
  (void)InsertIntoAPIDefinitionAsVersion(std::move(*version), def, kWsdlVersionName);
  // Must be the key the version was just filed under; the Swagger import leaves the default empty.
  def.VersionData.DefaultVersion = kWsdlVersionName;
  return def;
}

}  // namespace orv::gatewaylib::apidef::importer
