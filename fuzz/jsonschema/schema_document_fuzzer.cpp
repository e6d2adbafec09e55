// libFuzzer target: an input is a schema text and a document text separated by a NUL byte.
// Parsing either, validating, and rendering every error must never crash or hang.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"

namespace {

void Check(std::string_view input) {
  auto split = input.find('\0');
  std::string_view schema_text = input.substr(0, split);
  std::string_view document_text = split == std::string_view::npos ? "{}" : input.substr(split + 1);

  using namespace orv::jsonschema;
  auto schema = Schema::New(*NewStringLoader(std::string(schema_text)));
  if (!schema) return;
  auto result = (*schema)->Validate(*NewStringLoader(std::string(document_text)));
  if (!result) return;
  for (const auto& e : result->Errors()) {
    if (e.String().empty()) __builtin_trap();
  }
}

// One long-lived thread with a large stack runs every check: the nesting limits are sized for
// release builds on 8 MiB stacks, and sanitizer frames are several times larger.
class BigStackRunner {
 public:
  BigStackRunner() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256u << 20);
    pthread_create(&thread_, &attr, &BigStackRunner::Loop, this);
    pthread_attr_destroy(&attr);
  }

  void Run(std::string_view input) {
    std::unique_lock lock(mutex_);
    input_ = input;
    pending_ = true;
    wake_.notify_all();
    wake_.wait(lock, [&] { return !pending_; });
  }

 private:
  static void* Loop(void* self) {
    auto* runner = static_cast<BigStackRunner*>(self);
    std::unique_lock lock(runner->mutex_);
    while (true) {
      runner->wake_.wait(lock, [&] { return runner->pending_; });
      Check(runner->input_);
      runner->pending_ = false;
      runner->wake_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string_view input_;
  bool pending_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static BigStackRunner* runner = new BigStackRunner();
  runner->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
