/*
 * Builds the sample definition from default-constructed records and fills in the members that must
 * differ from their defaults. Small helpers make one entry apiece, SampleExtendedPaths gathers
 * them into the lists, and DummyAPI places that set in the version "Default". Whether an empty
 * list or map is set matters here: a set one is written as [] or {}, an unset one as null, unless
 * its key is left out when empty.
 */
#include "gatewaylib/apidef/dummy_api.hpp"

namespace orv::gatewaylib::apidef {

namespace {

EndPointMeta SampleEndpoint() {
  EndpointMethodMeta reply;
  reply.Action = kReply;
  reply.Code = 200;
  reply.Data = "testdata";
  reply.Headers = {{"header", "value"}};
  EndPointMeta e;
  e.Path = "abc";
  e.MethodActions = {{"GET", reply}};
  return e;
}

// Path and Method stay empty, unlike in the entries made by PathAndMethod, and the JSON expected
// by the test relies on that.
TemplateMeta SampleTemplate() {
  TemplateMeta t;
  t.TemplateData.Input = "json";
  t.TemplateData.Mode = kUseBlob;
  return t;
}

// Works for a record type with string members Path and Method. The rest keeps its defaults, so a
// timeout or a size limit comes out as 0.
template <class T>
T PathAndMethod() {
  T t;
  t.Path = "path";
  t.Method = "method";
  return t;
}

ExtendedPathsSet SampleExtendedPaths() {
  ExtendedPathsSet p;
  p.Ignored = {SampleEndpoint()};
  p.WhiteList = {SampleEndpoint()};
  p.BlackList = {SampleEndpoint()};
  // The "cache" key is left out when the list is empty, so this list does not show up in the JSON.
  p.Cached = NullableList<std::string>::Empty();
  p.Transform = {SampleTemplate()};
  p.TransformResponse = {SampleTemplate()};

  auto jq = PathAndMethod<TransformJQMeta>();
  jq.Filter = "filter";
  p.TransformJQ = {jq};
  p.TransformJQResponse = {jq};

  auto headers = PathAndMethod<HeaderInjectionMeta>();
  headers.DeleteHeaders = {"header1", "header2"};
  headers.AddHeaders = NullableMap<std::string>::Empty();
  p.TransformHeader = {headers};
  p.TransformResponseHeader = {headers};

  p.HardTimeouts = {PathAndMethod<HardTimeoutMeta>()};
  p.CircuitBreaker = {PathAndMethod<CircuitBreakerMeta>()};

  // Filled by hand because Path stays empty here. Triggers is set to an empty list so that it is
  // written as [] and not as null.
  URLRewriteMeta rewrite;
  rewrite.Method = "method";
  rewrite.MatchPattern = "matchpattern";
  rewrite.RewriteTo = "rewriteto";
  rewrite.Triggers = NullableList<RoutingTrigger>::Empty();
  p.URLRewrite = {rewrite};

  auto virt = PathAndMethod<VirtualMeta>();
  virt.ResponseFunctionName = "responsefunctioname";
  virt.FunctionSourceType = "functionsourcetype";
  virt.FunctionSourceURI = "functionsourceuri";
  p.Virtual = {virt};

  p.SizeLimit = {PathAndMethod<RequestSizeMeta>()};
  auto method = PathAndMethod<MethodTransformMeta>();
  method.ToMethod = "tomethod";
  p.MethodTransforms = {method};
  p.TrackEndpoints = {PathAndMethod<TrackEndpointMeta>()};
  p.DoNotTrackEndpoints = {PathAndMethod<TrackEndpointMeta>()};

  auto validate = PathAndMethod<ValidatePathMeta>();
  // An object without members is written as {}, where an absent schema would be null.
  validate.Schema = Json::object();
  p.ValidateJSON = {validate};
  p.Internal = {PathAndMethod<InternalMeta>()};
  return p;
}

}  // namespace

APIDefinition DummyAPI() {
  VersionInfo version;
  version.Name = "Default";
  version.UseExtendedPaths = true;
  // MarkSet makes an empty list count as present, so these three are written as [].
  version.Paths.Ignored.MarkSet();
  version.Paths.WhiteList.MarkSet();
  version.Paths.BlackList.MarkSet();
  version.ExtendedPaths = SampleExtendedPaths();

  APIDefinition def;
  def.Proxy.DisableStripSlash = true;
  def.VersionData.NotVersioned = true;
  // The map key and version.Name carry the same text, so a change to one needs the same change to
  // the other.
  def.VersionData.Versions = {{"Default", version}};
  def.ConfigData = Json::object();
  def.UpstreamCertificates.MarkSet();
  def.PinnedPublicKeys.MarkSet();
  def.JWTScopeToPolicyMapping.MarkSet();
  def.CustomMiddleware.IdExtractor.ExtractorConfig = Json::object();
  def.AllowedIPs.MarkSet();
  def.BlacklistedIPs.MarkSet();
  def.ClientCertificates.MarkSet();
  def.HmacAllowedAlgorithms.MarkSet();
  def.Tags.MarkSet();
  def.TagHeaders.MarkSet();
  def.ResponseProcessors.MarkSet();
  def.CustomMiddleware.Pre.MarkSet();
  def.CustomMiddleware.Post.MarkSet();
  def.CustomMiddleware.PostKeyAuth.MarkSet();
  def.GraphQL.ExecutionMode = kGraphQLExecutionModeProxyOnly;
  return def;
}

}  // namespace orv::gatewaylib::apidef
