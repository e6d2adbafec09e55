#include "gatewaylib/dlpython/python_dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::dlpython {
namespace {

using coprocess::wire::Object;

// The plug-in side of the tests: it changes the object without a protobuf library, by
// appending encoded fields (a message merges what follows it).
constexpr const char* kDispatcherModule = R"PY(
def varint(n):
    out = b""
    while True:
        b = n & 0x7f
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])

def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload

def hook_name(data):
    i = 0
    while i < len(data):
        tag = 0; shift = 0
        while True:
            b = data[i]; i += 1
            tag |= (b & 0x7f) << shift; shift += 7
            if b < 0x80: break
        if tag & 7 == 0:
            while data[i] & 0x80: i += 1
            i += 1
            continue
        length = 0; shift = 0
        while True:
            b = data[i]; i += 1
            length |= (b & 0x7f) << shift; shift += 7
            if b < 0x80: break
        if tag >> 3 == 2:
            return data[i:i + length].decode()
        i += length
    return ""

class OrvDispatcher:
    def __init__(self, root):
        self.root = root
        self.bundles = []

    def load_bundle(self, path):
        self.bundles.append(path)

    def dispatch_hook(self, data):
        name = hook_name(data)
        if name == "raise":
            raise RuntimeError("plug-in failure")
        if name == "longer":
            return data, len(data) + 100
        if name == "negative":
            return data, -1
        if name == "shorter":
            return data + b"\xff\xff\xff", len(data)
        if name == "bundles":
            entry = field(1, b"bundles") + field(2, ",".join(self.bundles).encode())
            extra = field(3, field(2, entry))
            return data + extra, len(data + extra)
        entry = field(1, b"X-Py") + field(2, name.encode())
        extra = field(3, field(2, entry))
        return data + extra, len(data + extra)
)PY";

TEST(PythonDispatcher, HooksRunInTheEmbeddedInterpreter) {
  test_support::TempDir dir;
  std::filesystem::path python = std::filesystem::path(dir.path()) / "coprocess" / "python";
  std::filesystem::create_directories(python);
  std::ofstream(python / "dispatcher.py") << kDispatcherModule;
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
  auto bundles = call("bundles");
  ASSERT_TRUE(bundles);
  EXPECT_EQ(bundles->request().set_headers().at("bundles"), "/b/1");

  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        std::string name = "t" + std::to_string(i) + "-" + std::to_string(n);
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
