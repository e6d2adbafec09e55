// Key digests: HashStr per algorithm against a straightforward version written here from the
// published MurmurHash3 reference functions (one-shot hashing, Base64 decoded into a new
// string, the token's JSON parsed into a document, hex through fmt), and against plain
// OpenSSL SHA-256 of the same token. Also the bare digests over 1 KiB. Counts heap
// allocations per call, and prints ours / reference throughput ratios at the end.
//
//   build/bench/murmur3/orv_bench_murmur3 [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/key_token.hpp"
#include "lib/base64/base64.hpp"
#include "lib/murmur3/murmur3.hpp"

// ---- heap allocation count -------------------------------------------------------------

namespace {
// Process-wide total, raised by the replaced operator new below and read by RunCounted before and
// after a timing loop. It is atomic because any thread may allocate. Memory that C code takes
// straight from malloc is not counted.
std::atomic<long> allocations{0};
}

// Out of line, so that the compiler pairs no inlined malloc with a library delete.
[[gnu::noinline]] void* operator new(std::size_t n) {
  // Relaxed order is enough, since only the total matters and no other data is published through
  // it.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like running out of memory, so a request for 0
  // bytes asks for 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Has to use free, because the operator new above hands out malloc memory. The default array forms
// forward to these operators, so they are covered too.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace storage = orv::gatewaylib::storage;

// ---- the straightforward version ---------------------------------------------------------

namespace reference {

// r must lie in 1 to 31, because r = 0 would shift by the full width, which is undefined. Callers
// pass 13 and 15. Example: Rotl32(0x80000001, 1) is 0x00000003.
std::uint32_t Rotl32(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
std::uint64_t Rotl64(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// Final mixing. Each xor-shift and each multiplication by an odd constant can be undone, so two
// different inputs never meet in one output, and 0 stays 0.
std::uint32_t Fmix32(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}
// The 64-bit counterpart of Fmix32, applied to each half in X64_128. It is also one-to-one, with 0
// mapping to 0.
std::uint64_t Fmix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdull;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ull;
  k ^= k >> 33;
  return k;
}

// Mixes whole 4-byte blocks into h1, then the 0 to 3 bytes left over, then the length. A 56-byte
// key gives 14 blocks and no tail.
std::uint32_t X86_32(const std::string& key, std::uint32_t seed) {
  const auto* data = reinterpret_cast<const unsigned char*>(key.data());
  // The length is held in an int, so keys must be shorter than 2 GiB.
  const int len = static_cast<int>(key.size());
  const int nblocks = len / 4;
  std::uint32_t h1 = seed;
  const std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  for (int i = 0; i < nblocks; i++) {
    std::uint32_t k1;
    // memcpy allows a read from any alignment. The bytes are taken in host order, so the digest
    // depends on the machine's endianness.
    std::memcpy(&k1, data + i * 4, 4);
    k1 *= c1;
    k1 = Rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = Rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + nblocks * 4;
  std::uint32_t k1 = 0;
  // Falls through from the highest leftover byte to the lowest. For a 7-byte key, one block is
  // done and the tail gives k1 = tail[0] | tail[1] << 8 | tail[2] << 16. With no bytes left, h1 is
  // not touched here.
  switch (len & 3) {
    case 3:
      k1 ^= tail[2] << 16;
      [[fallthrough]];
    case 2:
      k1 ^= tail[1] << 8;
      [[fallthrough]];
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = Rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }
  // Without the length, an empty key and a single zero byte would collide: a zero tail leaves k1
  // at 0 and h1 unchanged.
  h1 ^= static_cast<std::uint32_t>(len);
  return Fmix32(h1);
}

// Keeps two 64-bit lanes, both started from the seed, and feeds each 16-byte block half to one and
// half to the other. out[0] receives h1 and out[1] h2, the order in which HashStr prints them.
void X64_128(const std::string& key, std::uint32_t seed, std::uint64_t out[2]) {
  const auto* data = reinterpret_cast<const unsigned char*>(key.data());
  const int len = static_cast<int>(key.size());
  const int nblocks = len / 16;
  std::uint64_t h1 = seed, h2 = seed;
  const std::uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
  for (int i = 0; i < nblocks; i++) {
    std::uint64_t k1, k2;
    std::memcpy(&k1, data + i * 16, 8);
    std::memcpy(&k2, data + i * 16 + 8, 8);
    k1 *= c1;
    k1 = Rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = Rotl64(h1, 27);
    // h1 takes in the old h2, and further down h2 takes in the h1 just updated. Swapping the two
    // halves of the loop body would change the digest.
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= c2;
    k2 = Rotl64(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = Rotl64(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const unsigned char* tail = data + nblocks * 16;
  std::uint64_t k1 = 0, k2 = 0;
  // Tail bytes 8 to 14 build k2 and bytes 0 to 7 build k1. With 11 bytes left, the switch enters
  // at case 11, gathers three bytes into k2, mixes it into h2 at case 9, then falls on to gather
  // all eight bytes of k1. With 8 or fewer, h2 gets nothing from the tail.
  switch (len & 15) {
    case 15:
      k2 ^= std::uint64_t(tail[14]) << 48;
      [[fallthrough]];
    case 14:
      k2 ^= std::uint64_t(tail[13]) << 40;
      [[fallthrough]];
    case 13:
      k2 ^= std::uint64_t(tail[12]) << 32;
      [[fallthrough]];
    case 12:
      k2 ^= std::uint64_t(tail[11]) << 24;
      [[fallthrough]];
    case 11:
      k2 ^= std::uint64_t(tail[10]) << 16;
      [[fallthrough]];
    case 10:
      k2 ^= std::uint64_t(tail[9]) << 8;
      [[fallthrough]];
    case 9:
      k2 ^= std::uint64_t(tail[8]) << 0;
      k2 *= c2;
      k2 = Rotl64(k2, 33);
      k2 *= c1;
      h2 ^= k2;
      [[fallthrough]];
    case 8:
      k1 ^= std::uint64_t(tail[7]) << 56;
      [[fallthrough]];
    case 7:
      k1 ^= std::uint64_t(tail[6]) << 48;
      [[fallthrough]];
    case 6:
      k1 ^= std::uint64_t(tail[5]) << 40;
      [[fallthrough]];
    case 5:
      k1 ^= std::uint64_t(tail[4]) << 32;
      [[fallthrough]];
    case 4:
      k1 ^= std::uint64_t(tail[3]) << 24;
      [[fallthrough]];
    case 3:
      k1 ^= std::uint64_t(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= std::uint64_t(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= std::uint64_t(tail[0]) << 0;
      k1 *= c1;
      k1 = Rotl64(k1, 31);
      k1 *= c2;
      h1 ^= k1;
  }
  h1 ^= static_cast<std::uint64_t>(len);
  h2 ^= static_cast<std::uint64_t>(len);
  // The lanes are added across both before and after Fmix64, so each output word depends on both
  // of them. The second sum uses the new h1, so the order of these lines matters.
  h1 += h2;
  h2 += h1;
  h1 = Fmix64(h1);
  h2 = Fmix64(h2);
  h1 += h2;
  h2 += h1;
  out[0] = h1;
  out[1] = h2;
}

// Hashes the text as given. EVP_Digest sets size to 32 for SHA-256, which makes 64 lowercase hex
// digits, each pair formatted into a temporary string.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Reads the algorithm name from the "h" member of a Base64 JSON token. Every other kind of input
// gives an empty name, which HashStr treats as murmur32.
std::string TokenAlgorithm(const std::string& token) {
  // Base64 text of JSON that opens with {" starts with "ey". Searching backwards from position 0
  // can match only there, so this is a prefix test that does not scan the token.
  if (token.rfind("ey", 0) != 0) return "";
  auto decoded = orv::base64::StdDecode(token);
  if (!decoded) return "";
  // The last argument turns exceptions off. Malformed JSON then yields a discarded value, which is
  // not an object, so the next test catches it as well.
  auto json = nlohmann::json::parse(*decoded, nullptr, false);
  if (!json.is_object()) return "";
  auto h = json.find("h");
  if (h == json.end() || !h->is_string()) return "";
  return h->get<std::string>();
}

// The name inside the token only selects the digest; the bytes hashed are the whole encoded token.
// Results are 8, 16, 32 or 64 hex digits long for murmur32, murmur64, murmur128 and sha256.
std::string HashStr(const std::string& token) {
  std::string algorithm = TokenAlgorithm(token);
  if (algorithm == "sha256") return Sha256Hex(token);
  if (algorithm == "murmur64" || algorithm == "murmur128") {
    std::uint64_t h[2];
    X64_128(token, 0, h);
    // murmur64 is the first word of the 128-bit digest, not a separate hash. Zero padding keeps
    // the length fixed.
    if (algorithm == "murmur64") return fmt::format("{:016x}", h[0]);
    return fmt::format("{:016x}{:016x}", h[0], h[1]);
  }
  // Reached for legacy tokens, for "murmur32" and for any name not handled above.
  return fmt::format("{:08x}", X86_32(token, 0));
}

}  // namespace reference

// ---- inputs ------------------------------------------------------------------------------

constexpr const char* kWidths[] = {"murmur32", "murmur64", "murmur128", "sha256"};
// With kKeyId this forms the legacy token: 24 + 32 = 56 characters. It starts with "5", so it
// fails the "ey" test and is hashed as murmur32.
constexpr std::string_view kOrg = "5e9d9544a1dcd60001d0ed20";
constexpr std::string_view kKeyId = "9c6f3b1e2d4a4b7f8e0c1a2b3c4d5e6f";

// murmur32 is the legacy form's width; the others are named by JSON-form tokens.
const std::string& Token(int width) {
  // The order must follow kWidths, as one index selects both token and label. The array is built
  // on the first call, which VersionsAgree makes before any benchmark runs, so token generation is
  // neither timed nor counted.
  static const std::string tokens[] = {
      std::string(kOrg) + std::string(kKeyId),
      storage::GenerateToken(kOrg, kKeyId, kWidths[1]).token,
      storage::GenerateToken(kOrg, kKeyId, kWidths[2]).token,
      storage::GenerateToken(kOrg, kKeyId, kWidths[3]).token,
  };
  return tokens[width];
}

// Fixed contents, equal in every run. As 131 is odd, any 256 bytes in a row hold each byte value
// once; the first three are 7, 138 and 13.
const std::string& Kilobyte() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < 1024; ++i) s.push_back(static_cast<char>(i * 131 + 7));
    return s;
  }();
  return text;
}

template <class F>
void RunCounted(benchmark::State& state, F&& call) {
  // The counter covers the whole process, so allocations by another thread during the loop would
  // be charged to this benchmark.
  long before = allocations.load();
  for (auto _ : state) call();
  long made = allocations.load() - before;
  // The name must match the one looked up in RatioReporter::ReportRuns. The lower bound of 1
  // avoids dividing by zero when no iteration ran.
  state.counters["allocs/call"] =
      static_cast<double>(made) /
      static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// ---- key digests ---------------------------------------------------------------------------

void BM_HashStr(benchmark::State& state) {
  const auto& token = Token(static_cast<int>(state.range(0)));
  state.SetLabel(kWidths[state.range(0)]);
  RunCounted(state, [&] {
    std::string out = storage::HashStr(token);
    // Makes the result count as used, so the compiler cannot drop the hashing.
    benchmark::DoNotOptimize(out);
  });
}

void BM_AppendHashStr(benchmark::State& state) {
  const auto& token = Token(static_cast<int>(state.range(0)));
  state.SetLabel(kWidths[state.range(0)]);
  std::string out;
  // 64 characters hold the longest result, the SHA-256 hex, so the buffer need not grow inside the
  // loop.
  out.reserve(64);
  RunCounted(state, [&] {
    // Drops the last digest but keeps the capacity, which is what separates this case from
    // BM_HashStr.
    out.clear();
    storage::AppendHashStr(out, token);
    benchmark::DoNotOptimize(out);
  });
}

void BM_ReferenceHashStr(benchmark::State& state) {
  const auto& token = Token(static_cast<int>(state.range(0)));
  state.SetLabel(kWidths[state.range(0)]);
  RunCounted(state, [&] {
    std::string out = reference::HashStr(token);
    benchmark::DoNotOptimize(out);
  });
}

// SHA-256 of the same token, as a caller would write it with OpenSSL alone.
void BM_OpenSslSha256(benchmark::State& state) {
  const auto& token = Token(static_cast<int>(state.range(0)));
  state.SetLabel(kWidths[state.range(0)]);
  // The algorithm named in the token plays no part here; across the four arguments only the input
  // text changes.
  RunCounted(state, [&] {
    std::string out = reference::Sha256Hex(token);
    benchmark::DoNotOptimize(out);
  });
}

// The arguments index kWidths, and the resulting names, such as BM_HashStr/0, are the keys
// Finalize looks up. Renaming a function or changing its range means changing the table too.
BENCHMARK(BM_HashStr)->DenseRange(0, 3);
BENCHMARK(BM_AppendHashStr)->DenseRange(0, 3);
BENCHMARK(BM_ReferenceHashStr)->DenseRange(0, 3);
BENCHMARK(BM_OpenSslSha256)->DenseRange(0, 3);

// ---- bare digests over 1 KiB -------------------------------------------------------------

void BM_Digest(benchmark::State& state) {
  const auto& text = Kilobyte();
  // The order must match the switch below and the BM_Digest numbers used in Finalize.
  static const char* kNames[] = {"ours x86_32", "ours x64_128", "reference x86_32",
                                 "reference x64_128", "OpenSSL SHA-256"};
  state.SetLabel(kNames[state.range(0)]);
  RunCounted(state, [&] {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(orv::murmur3::Sum32(text));
        break;
      case 1:
        benchmark::DoNotOptimize(orv::murmur3::Sum128(text));
        break;
      case 2:
        benchmark::DoNotOptimize(reference::X86_32(text, 0));
        break;
      case 3: {
        std::uint64_t h[2];
        reference::X64_128(text, 0, h);
        benchmark::DoNotOptimize(h);
        break;
      }
      default: {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
      }
    }
  });
  // Lets the library report bytes per second beside the time per call.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Digest)->DenseRange(0, 4);

// ---- the closing table -------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only when standard output is a terminal, so redirected output has no escape
  // codes.
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the median stands for the benchmark and the single runs are skipped;
      // without them the one run is taken.
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if ((median || single) && !run.error_occurred) {
        // Gives keys such as BM_HashStr/2. The time is per iteration in the run's unit,
        // nanoseconds unless changed, which Rate depends on.
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
        auto a = run.counters.find("allocs/call");
        if (a != run.counters.end())
          allocs_[run.run_name.function_name + "/" + run.run_name.args] = a->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nHashStr calls per second (ours, ours into a kept buffer, reference, SHA-256)\n");
    std::printf("%-10s %12s %12s %12s %12s %9s %9s %9s %7s\n", "width", "ours", "ours+buf",
                "reference", "sha256", "ours/ref", "buf/ref", "ours/sha", "allocs");
    for (int w = 0; w < 4; ++w) {
      std::string arg = std::to_string(w);
      double ours = Rate("BM_HashStr/" + arg), buf = Rate("BM_AppendHashStr/" + arg);
      double ref = Rate("BM_ReferenceHashStr/" + arg), sha = Rate("BM_OpenSslSha256/" + arg);
      // A benchmark left out by the filter has rate 0, so its row is skipped instead of dividing
      // by zero.
      if (ours <= 0 || ref <= 0) continue;
      std::printf("%-10s %12.0f %12.0f %12.0f %12.0f %9.2f %9.2f %9.2f %3.0f/%-3.0f\n", kWidths[w],
                  ours, buf, ref, sha, ours / ref, buf / ref, sha > 0 ? ours / sha : 0.0,
                  allocs_["BM_HashStr/" + arg], allocs_["BM_AppendHashStr/" + arg]);
    }
    double o32 = Rate("BM_Digest/0"), o128 = Rate("BM_Digest/1");
    double r32 = Rate("BM_Digest/2"), r128 = Rate("BM_Digest/3"), sha = Rate("BM_Digest/4");
    if (o32 > 0 && r32 > 0 && o128 > 0 && r128 > 0 && sha > 0) {
      std::printf(
          "1 KiB digests: x86_32 ours/ref %.2f, x64_128 ours/ref %.2f, "
          "x64_128 / SHA-256 %.2f\n",
          o32 / r32, o128 / r128, o128 / sha);
    }
    std::printf("(allocs: per HashStr call / per call into a kept buffer)\n");
  }

 private:
  // Turns nanoseconds per call into calls per second: 250 ns gives 4,000,000. An unknown name
  // gives 0, which callers read as not measured.
  double Rate(const std::string& name) {
    auto it = times_.find(name);
    return it == times_.end() || it->second <= 0 ? 0 : 1e9 / it->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> allocs_;
};

// The two versions must agree before their speeds are compared.
bool VersionsAgree() {
  for (int w = 0; w < 4; ++w) {
    if (storage::HashStr(Token(w)) != reference::HashStr(Token(w))) {
      std::fprintf(stderr, "HashStr differs from the reference for %s\n", kWidths[w]);
      return false;
    }
  }
  // 1024 bytes make 256 four-byte or 64 sixteen-byte blocks, so this check covers the block loops
  // without a tail. Sum32 and Sum128 take no seed and must equal the reference with seed 0.
  std::uint64_t h[2];
  reference::X64_128(Kilobyte(), 0, h);
  return orv::murmur3::Sum32(Kilobyte()) == reference::X86_32(Kilobyte(), 0) &&
         orv::murmur3::Sum128(Kilobyte()) == std::make_pair(h[0], h[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the library's own flags from argv, so whatever is left is unknown and ends the run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!VersionsAgree()) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
