#pragma once
// Writes a small GeoIP database in the MaxMind DB format for tests: IPv4 networks, each with
// a record of maps, texts and doubles, the way city databases lay out their entries.
//
//   MmdbWriter db;
//   db.Add("81.2.69.0", 24, MmdbMap{{"country", MmdbMap{{"iso_code", "GB"}}}});
//   db.WriteTo(path);
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orv::test_support {

// Unsigned integers of the widths the format's metadata asks for.
struct MmdbU16 {
  std::uint16_t value;
};
struct MmdbU64 {
  std::uint64_t value;
};

using MmdbTexts = std::vector<std::string>;

struct MmdbValue;
using MmdbMap = std::vector<std::pair<std::string, MmdbValue>>;
struct MmdbValue {
  std::variant<std::string, double, std::uint32_t, MmdbU16, MmdbU64, MmdbTexts, MmdbMap> v;
  MmdbValue(const char* s) : v(std::string(s)) {}
  MmdbValue(std::string s) : v(std::move(s)) {}
  MmdbValue(double d) : v(d) {}
  MmdbValue(std::uint32_t u) : v(u) {}
  MmdbValue(MmdbU16 u) : v(u) {}
  MmdbValue(MmdbU64 u) : v(u) {}
  MmdbValue(MmdbTexts t) : v(std::move(t)) {}
  MmdbValue(MmdbMap m) : v(std::move(m)) {}
};

class MmdbWriter {
 public:
  // `prefix` bits of `network` (dotted IPv4) lead to `data`.
  void Add(const std::string& network, int prefix, MmdbValue data) {
    in_addr addr{};
    inet_pton(AF_INET, network.c_str(), &addr);
    networks_.push_back({ntohl(addr.s_addr), prefix, std::move(data)});
  }

  void WriteTo(const std::string& path) const {
    // The tree: one node per bit of each network's path; records hold a node number, the node
    // count (nothing there) or node count + 16 + a data offset.
    struct Node {
      std::int64_t child[2] = {-1, -1};  // node index, or -2 - data index
    };
    std::vector<Node> nodes(1);
    for (std::size_t n = 0; n < networks_.size(); ++n) {
      std::size_t at = 0;
      for (int bit = 0; bit < networks_[n].prefix; ++bit) {
        int b = (networks_[n].address >> (31 - bit)) & 1;
        if (bit == networks_[n].prefix - 1) {
          nodes[at].child[b] = -2 - static_cast<std::int64_t>(n);
        } else {
          if (nodes[at].child[b] < 0) {
            nodes[at].child[b] = static_cast<std::int64_t>(nodes.size());
            nodes.emplace_back();
          }
          at = static_cast<std::size_t>(nodes[at].child[b]);
        }
      }
    }
    std::string data;
    std::vector<std::uint32_t> offsets;
    for (const auto& network : networks_) {
      offsets.push_back(static_cast<std::uint32_t>(data.size()));
      Encode(data, network.data);
    }
    const auto count = static_cast<std::uint32_t>(nodes.size());
    std::string out;
    for (const auto& node : nodes) {
      for (auto child : node.child) {
        std::uint32_t record = child >= 0    ? static_cast<std::uint32_t>(child)
                               : child == -1 ? count
                                             : count + 16 + offsets[-2 - child];
        out.push_back(static_cast<char>(record >> 16));
        out.push_back(static_cast<char>(record >> 8));
        out.push_back(static_cast<char>(record));
      }
    }
    out.append(16, '\0');
    out += data;
    out += "\xAB\xCD\xEFMaxMind.com";
    MmdbMap meta{{"binary_format_major_version", MmdbU16{2}},
                 {"binary_format_minor_version", MmdbU16{0}},
                 {"build_epoch", MmdbU64{1700000000}},
                 {"database_type", "Test-City"},
                 {"description", MmdbMap{{"en", "test database"}}},
                 {"ip_version", MmdbU16{4}},
                 {"languages", MmdbTexts{"en"}},
                 {"node_count", count},
                 {"record_size", MmdbU16{24}}};
    Encode(out, meta);
    std::ofstream(path, std::ios::binary) << out;
  }

 private:
  struct Network {
    std::uint32_t address;
    int prefix;
    MmdbValue data;
  };

  static void Control(std::string& out, int type, std::size_t size) {
    if (size < 29) {
      out.push_back(static_cast<char>((type << 5) | static_cast<int>(size)));
    } else {
      out.push_back(static_cast<char>((type << 5) | 29));
      out.push_back(static_cast<char>(size - 29));
    }
  }

  // An unsigned integer in as few big-endian bytes as it needs; types past 7 are "extended":
  // type 0 in the control byte, the type less 7 in the byte after it.
  static void Unsigned(std::string& out, int type, std::uint64_t v) {
    int bytes = 0;
    while (bytes < 8 && (v >> (8 * bytes)) != 0) ++bytes;
    if (type > 7) {
      out.push_back(static_cast<char>(bytes));
      out.push_back(static_cast<char>(type - 7));
    } else {
      Control(out, type, static_cast<std::size_t>(bytes));
    }
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  }

  static void Encode(std::string& out, const MmdbValue& value) {
    if (auto* s = std::get_if<std::string>(&value.v)) {
      Control(out, 2, s->size());
      out += *s;
    } else if (auto* d = std::get_if<double>(&value.v)) {
      Control(out, 3, 8);
      std::uint64_t bits;
      std::memcpy(&bits, d, 8);
      for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(bits >> (8 * i)));
    } else if (auto* u = std::get_if<std::uint32_t>(&value.v)) {
      Unsigned(out, 6, *u);
    } else if (auto* u16 = std::get_if<MmdbU16>(&value.v)) {
      Unsigned(out, 5, u16->value);
    } else if (auto* u64 = std::get_if<MmdbU64>(&value.v)) {
      Unsigned(out, 9, u64->value);
    } else if (auto* texts = std::get_if<MmdbTexts>(&value.v)) {
      out.push_back(static_cast<char>(texts->size()));  // array: extended type 11
      out.push_back(static_cast<char>(11 - 7));
      for (const auto& text : *texts) Encode(out, MmdbValue(text));
    } else {
      const auto& map = std::get<MmdbMap>(value.v);
      Control(out, 7, map.size());
      for (const auto& [key, member] : map) {
        Encode(out, MmdbValue(key));
        Encode(out, member);
      }
    }
  }

  std::vector<Network> networks_;
};

}  // namespace orv::test_support
