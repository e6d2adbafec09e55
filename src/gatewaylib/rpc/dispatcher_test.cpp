/*
 * Tests the answering side by calling the handler directly, without a transport, and the calling
 * side through the static Unwrap. A small dispatcher with one function that answers and one that
 * fails serves the tests of registration and of the handler. Most refusals are expected inside a
 * dispatcherResponse; a request without the wrapper is expected as a real error.
 */
#include "gatewaylib/rpc/dispatcher.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/remote_functions.hpp"

namespace orv::gatewaylib::rpc {
namespace {

// Record types are registered first because AddFunc refuses a request record that has no type name
// yet. The doubled parentheses keep the commas between template arguments from splitting the
// macro's argument.
Dispatcher Functions() {
  RegisterRemoteRecords();
  Dispatcher d;
  EXPECT_TRUE((d.AddFunc<apidef::InboundData, std::int64_t>(
      "IncrememntWithExpire",
      [](const std::string&, const apidef::InboundData& in) -> Result<std::int64_t> {
        return in.Expire + 1;
      })));
  EXPECT_TRUE((d.AddFunc<std::string, bool>(
      "DeleteKey", [](const std::string&, const std::string&) -> Result<bool> {
        return Fail("Access Denied");
      })));
  return d;
}

// Takes the full wire name, dot included, so that cases can also send malformed names.
Value Request(std::string name, Value request) {
  return ToValue(DispatcherRequest{std::move(request), std::move(name)});
}

TEST(RpcDispatcher, AFunctionRegisteredTwiceIsRefused) {
  Dispatcher d = Functions();
  // The null function does no harm, since the name is refused before the function is stored.
  auto twice = d.AddFunction("DeleteKey", "string", nullptr);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message,
            "gorpc.Dispatcher: function DeleteKey has been already registered");
}

TEST(RpcDispatcher, AnswersAndRefusals) {
  // The Dispatcher is a temporary that is gone after this statement; the calls below rely on the
  // handler's own copy of the functions.
  auto handle = Functions().NewHandlerFunc();
  // Its type name is the right one, so it passes the handler's check of the kind and fails only
  // when AddFunc's wrapper converts the fields: "Expire" holds a text.
  auto bad_field = std::make_shared<RecordValue>();
  bad_field->type_name = "InboundData";
  bad_field->fields = {{"KeyName", Value("k")}, {"Expire", Value("soon")}};
  struct Case {
    const char* name;
    Value request;
    std::string error;  // empty: answered
  };
  // Ordered much like the handler's checks, from splitting the name to the function's own result.
  // In the answered case Expire = 41 comes back as 41 + 1 = 42.
  const Case cases[] = {
      {"answered", Request(".IncrememntWithExpire", ToValue(apidef::InboundData{.Expire = 41})),
       ""},
      {"no dot", Request("GetKey", Value("k")),
       "gorpc.Dispatcher: cannot split call name into service name and method name [GetKey]"},
      {"unknown service", Request("svc.GetKey", Value("k")),
       "gorpc.Dispatcher: unknown service name [svc]"},
      {"unknown function", Request(".Nope", Value("k")),
       "gorpc.Dispatcher: unknown method [.Nope]"},
      {"wrong request type", Request(".DeleteKey", Value(std::int64_t{3})),
       "gorpc.Dispatcher: unexpected request type for method [.DeleteKey]: int. Expected string"},
      {"record with a field of the wrong type", Request(".IncrememntWithExpire", Value(bad_field)),
       "rpc: Expire: expected int, got string"},
      {"the function's own error", Request(".DeleteKey", Value("k")), "Access Denied"},
  };
  for (const auto& c : cases) {
    auto answer = handle("127.0.0.1:1", c.request);
    // Holds for the refused cases too, because their text sits in the response's Error.
    ASSERT_TRUE(answer) << c.name;
    DispatcherResponse response;
    ASSERT_TRUE(FromValue(*answer, response)) << c.name;
    EXPECT_EQ(response.Error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(std::get<std::int64_t>(response.Response.v), 42) << c.name;
    }
  }
  // A bare text is no dispatcherRequest, so the handler itself fails instead of building a
  // response.
  auto not_a_request = handle("127.0.0.1:1", Value("plain text"));
  ASSERT_FALSE(not_a_request);
  EXPECT_EQ(not_a_request.error().message,
            "gorpc.Dispatcher: unsupported request type received from the client: string");
}

TEST(RpcDispatcher, TheClientSeesTheServersErrorTextAsItIs) {
  RegisterDispatcherRecords();
  auto answer = DispatcherClient::Unwrap(ToValue(DispatcherResponse{Value(), "Access Denied"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::kRemote);
  EXPECT_EQ(answer.error().message, "Access Denied");
  // A plain bool stands for a peer that does not answer with the wrapper record.
  auto strange = DispatcherClient::Unwrap(Value(true));
  ASSERT_FALSE(strange);
  EXPECT_EQ(strange.error().message,
            "gorpc.DispatcherClient: unexpected response type: bool. Expected *dispatcherResponse");
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
