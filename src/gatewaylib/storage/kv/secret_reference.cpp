/*
 * Resolves references to secrets by their prefix. The configuration map and the environment are
 * read directly on each call, while Consul and Vault go through one StoreSlot each, which makes
 * its store on first need and then keeps it. A slot's mutex guards making, reading and dropping
 * the store, so references may be resolved from several threads.
 */
#include "gatewaylib/storage/kv/secret_reference.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/kv/consul_store.hpp"
#include "gatewaylib/storage/kv/vault_store.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::storage::kv {
namespace {

// One process-wide store, made by the first set-up that succeeds.
class StoreSlot {
 public:
  using Maker = Result<std::unique_ptr<Store>> (*)(const config::Config&);

  StoreSlot(Maker make, std::string_view failure_text) : make_(make), failure_(failure_text) {}

  Status SetUp() {
    // Held while the store is being made, so of two first references one makes it and the other
    // waits and finds it. `make_` must therefore not call back into the same slot.
    std::lock_guard lock(mu_);
    if (store_) return Ok();
    // Reads the configuration in force at this moment. On failure `store_` stays null, so the next
    // call tries again with whatever is configured then.
    auto made = make_(*config::Global());
    if (!made) {
      log::Get().Debug(failure_ + made.error().message);
      return std::unexpected(made.error());
    }
    store_ = std::shared_ptr<const Store>(std::move(*made));
    return Ok();
  }

  void Forget() {
    std::lock_guard lock(mu_);
    store_.reset();
  }

  std::shared_ptr<const Store> Get() const {
    std::lock_guard lock(mu_);
    // The caller gets a share of the ownership, so a store in use stays alive even if Forget drops
    // the slot's own reference.
    return store_;
  }

 private:
  Maker make_;
  std::string failure_;
  mutable std::mutex mu_;
  std::shared_ptr<const Store> store_;
};

StoreSlot& ConsulSlot() {
  // A function-local static is built once, on the first call, even when threads race. The lambda
  // captures nothing, which lets it convert to the plain function pointer Maker.
  static StoreSlot slot([](const config::Config& c) { return NewConsul(c.KV.Consul); },
                        "an error occurred while setting up consul.. ");
  return slot;
}

StoreSlot& VaultSlot() {
  static StoreSlot slot([](const config::Config& c) { return NewVault(c.KV.Vault); },
                        "an error occurred while setting up vault... ");
  return slot;
}

// A store's value for `name`, or the reference itself when the store cannot be set up.
Result<std::string> FromStore(StoreSlot& slot, std::string_view reference, std::string_view name) {
  // A failed set-up is logged by the slot and hidden from the caller, who gets the reference text
  // as a successful result. An error from the read below is passed on.
  if (!slot.SetUp()) return std::string(reference);
  return slot.Get()->Get(name);
}

}  // namespace

Result<std::string> KvStore(std::string_view value) {
  constexpr std::string_view kSecrets = "secrets://", kEnv = "env://", kConsul = "consul://",
                             kVault = "vault://";
  if (value.starts_with(kSecrets)) {
    std::string name(value.substr(kSecrets.size()));
    log::Get().Debug("Retrieving " + name + " from secret store in config");
    auto conf = config::Global();
    auto entry = conf->Secrets.find(name);
    if (entry == conf->Secrets.end()) {
      return Fail("secrets does not exist in config.. " + name + " not found",
                  ErrorKind::kNotFound);
    }
    return entry->second;
  }
  if (value.starts_with(kEnv)) {
    std::string name(value.substr(kEnv.size()));
    log::Get().Debug("Retrieving " + name + " from environment");
    std::string variable = "ORV_SECRET_" + name;
    // The whole name is upper-cased: "db_pass" looks up ORV_SECRET_DB_PASS. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* found = std::getenv(variable.c_str());
    // An unset variable gives an empty value, not an error, so callers cannot tell it from one set
    // to nothing.
    return std::string(found ? found : "");
  }
  if (value.starts_with(kConsul)) {
    std::string_view name = value.substr(kConsul.size());
    log::Get().Debug("Retrieving " + std::string(name) + " from consul");
    return FromStore(ConsulSlot(), value, name);
  }
  if (value.starts_with(kVault)) {
    std::string_view name = value.substr(kVault.size());
    log::Get().Debug("Retrieving " + std::string(name) + " from vault");
    return FromStore(VaultSlot(), value, name);
  }
  return std::string(value);
}

Status SetUpConsul() { return ConsulSlot().SetUp(); }
Status SetUpVault() { return VaultSlot().SetUp(); }
std::shared_ptr<const Store> ConsulStore() { return ConsulSlot().Get(); }
std::shared_ptr<const Store> VaultStore() { return VaultSlot().Get(); }

void ForgetStores() {
  // Only the slots' references go; the slots remain, and each makes a new store at its next
  // set-up.
  ConsulSlot().Forget();
  VaultSlot().Forget();
}

}  // namespace orv::gatewaylib::storage::kv
