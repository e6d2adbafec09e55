/*
 * Drives the Python driver through a real embedded interpreter: a dispatcher module is copied into
 * a temporary folder, the driver is started on it, and hooks are sent whose names select the
 * module's behaviour. The steps share one driver, so later calls also show that earlier failures
 * did no lasting harm.
 */
#include "gatewaylib/dlpython/python_dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::dlpython {
namespace {

using coprocess::wire::Object;

TEST(PythonDispatcher, HooksRunInTheEmbeddedInterpreter) {
  test_support::TempDir dir;
  std::filesystem::path python = std::filesystem::path(dir.path()) / "coprocess" / "python";
  std::filesystem::create_directories(python);
  // The copy must be called dispatcher.py, the module name the driver loads, and lie in the first
  // folder of its search path.
  std::filesystem::copy_file(ORV_TEST_DISPATCHER, python / "dispatcher.py");
  config::Config conf;
  conf.CoProcessOptions.PythonPathPrefix = dir.path();
  conf.MiddlewarePath = dir.path();
  auto driver = NewPythonDispatcher(conf);
  ASSERT_TRUE(driver) << driver.error().message;

  auto call = [&](const std::string& name) {
    Object object;
    object.set_hook_name(name);
    object.mutable_request()->set_url("/x");
    return (*driver)->Dispatch(object);
  };
  auto changed = call("hello");
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->request().set_headers().at("X-Py"), "hello");
  EXPECT_EQ(changed->request().url(), "/x");

  EXPECT_FALSE(call("raise")) << "an exception is an error";
  EXPECT_TRUE(call("again")) << "and the interpreter serves the next call";
  auto longer = call("longer");
  ASSERT_TRUE(longer) << "a longer length reads only the bytes there are";
  EXPECT_EQ(longer->request().url(), "/x");
  EXPECT_FALSE(call("negative"));
  auto shorter = call("shorter");
  ASSERT_TRUE(shorter) << "only `length` bytes are decoded";

  (*driver)->HandleMiddlewareCache({}, "/b/1");
  // Reads back the folder given to load_bundle just before, so the order of the two calls matters.
  auto bundles = call("bundles");
  ASSERT_TRUE(bundles);
  EXPECT_EQ(bundles->request().set_headers().at("bundles"), "/b/1");

  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        // Each of the 320 calls carries its own name, so an answer delivered to the wrong thread
        // would not match and would be missing from the count.
        std::string name = fmt::format("t{}-{}", i, n);
        auto got = call(name);
        if (got && got->request().set_headers().at("X-Py") == name) ++right;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 16 * 20);
}

}  // namespace
}  // namespace orv::gatewaylib::dlpython
