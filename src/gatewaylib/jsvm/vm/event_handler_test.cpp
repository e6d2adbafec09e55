/*
 * Makes script event handlers through events::EventHandlerByName, with the factory installed, a VM
 * set and the scripts in a temporary directory. What a script did is read back from the captured
 * log. The tests cover the time limit on a VM that handlers share, and the change of VM at a
 * reload.
 */
#include "gatewaylib/jsvm/vm/event_handler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "gatewaylib/events/fire.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

std::string HandlerSource(const std::string& name, const std::string& body) {
  return "var " + name + " = new OrvJS.OrvEventHandlers.NewEventHandler();\n" + name +
         ".NewHandler(function(event, context) {\n" + body + "\n});\n";
}

class JSVMEventHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEventHandlerFactory();
    std::ofstream(dir_.path() + "/events.js")
        << HandlerSource("recorder", R"(log("event " + event.Type + " " + context.APIID + " " +
                                            JSON.stringify(event.Meta));)")
        << HandlerSource("hangs", "for (;;) {}");
    std::ofstream(dir_.path() + "/broken.js") << "var = ;";
  }
  // The factory is process-wide, so it must not stay behind for other tests.
  void TearDown() override { events::SetScriptHandlerFactory(nullptr); }

  std::shared_ptr<events::OrvEventHandler> Handler(const std::string& name,
                                                   const std::string& file) {
    apidef::EventHandlerTriggerConfig trigger;
    trigger.Handler = "eh_dynamic_handler";
    // The path makes the factory load the file into the current events VM, so ResetGlobalEventsVM
    // has to come before this call.
    trigger.HandlerMeta = {{"name", name}, {"path", dir_.path() + "/" + file}};
    apidef::APIDefinition api;
    api.APIID = "api-" + name;
    api.OrgID = "org";
    auto made = events::EventHandlerByName(trigger, true, &api);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
    return made.value_or(nullptr);
  }

  test_support::TempDir dir_;
};

TEST_F(JSVMEventHandlerTest, AHangingHandlerHoldsTheOthersOnlyUntilItsTimeLimit) {
  config::Config conf;
  conf.EnableJSVM = true;
  conf.JSVMTimeout = 1;
  ResetGlobalEventsVM(conf);
  auto recorder = Handler("recorder", "events.js");
  auto hangs = Handler("hangs", "events.js");
  test_support::LogCapture log;
  events::EventMessage message{"AuthFailure", {{"Message", "a \"quoted\"\nline"}}, "now"};
  auto start = std::chrono::steady_clock::now();
  std::thread hanging([&] { hangs->HandleEvent(message); });
  std::thread other([&] {
    // Gives the hanging script time to take the VM first; the recorder then waits out the
    // remaining 0.9 s or so of the 1 s limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    recorder->HandleEvent(message);
  });
  hanging.join();
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Escaped twice, by JSON.stringify in the script and again by the log's own format: a quote in
  // the message ends up as three backslashes and a quote.
  EXPECT_EQ(log.Count(R"(event AuthFailure api-recorder {\"Message\":\"a \\\"quoted\\\"\\nline\"})"),
            1)
      << log.Text();
  EXPECT_EQ(log.Count("Calling built - in handle"), 2);
}

TEST_F(JSVMEventHandlerTest, EveryLoadHasAFreshVMAndBrokenFilesOnlyFailTheirOwnEvents) {
  config::Config conf;
  conf.EnableJSVM = true;
  ResetGlobalEventsVM(conf);
  auto first = GlobalEventsVM();
  auto broken = Handler("broken", "broken.js");
  auto recorder = Handler("recorder", "events.js");
  test_support::LogCapture log;
  // broken.js does not compile, so no object called broken exists and this run fails; the
  // recorder's run on the same VM must still work.
  broken->HandleEvent({"HostDown", {}, "now"});
  recorder->HandleEvent({"HostDown", {}, "now"});
  EXPECT_EQ(log.Count("event HostDown api-recorder"), 1) << log.Text();

  ResetGlobalEventsVM(conf);
  EXPECT_NE(GlobalEventsVM(), first);
  EXPECT_EQ(GlobalEventsVM()->RunOnVM("typeof recorder;").value_or(""), "undefined");
  recorder->HandleEvent({"HostUp", {}, "now"});  // still runs on the VM it was loaded into
  EXPECT_EQ(log.Count("event HostUp api-recorder"), 1);

  conf.EnableJSVM = false;
  ResetGlobalEventsVM(conf);
  // The refusal comes before the meta is looked at, so no path is needed.
  apidef::EventHandlerTriggerConfig trigger{"eh_dynamic_handler", {{"name", "recorder"}}};
  apidef::APIDefinition api;
  auto refused = events::EventHandlerByName(trigger, true, &api);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no script runtime is available");
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
