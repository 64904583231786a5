// SSH keys: create, list, update, destroy. A key is stored as its wire
// record ("SSHKEYID", "date_created", "name", "ssh_key").
#include <string>

#include "sim/account_objects.h"
#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// The key types the service takes, each followed by a blank and the key data.
bool IsPublicKey(const std::string& text) {
  // The last two entries have no blank because they stand for families of types, such as
  // "ecdsa-sha2-nistp256", whose full name runs on to the first blank.
  for (const char* type : {"ssh-rsa ", "ssh-dss ", "ssh-ed25519 ", "ecdsa-sha2-", "sk-"}) {
    const std::string prefix = type;
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    if (text.rfind(prefix, 0) != 0) continue;
    const size_t data = text.find(' ');
    // Requires a non-blank character right after the first blank: "ssh-rsa AAAA" passes, while
    // "ssh-rsa " and "ecdsa-sha2-nistp256" alone do not. The key data itself is not decoded.
    return data != std::string::npos && data + 1 < text.size() && text[data + 1] != ' ';
  }
  return false;
}

// "" or the reason for refusing the text fields of a create or an update.
std::string CheckKeyFields(const ApiRequest& r, bool create) {
  if (std::string refused = CheckNotEmpty(r, "name", create); !refused.empty()) return refused;
  const std::string* key = Field(r, "ssh_key");
  // On create a missing key is refused; on update it means the key stays as it is, but one that is
  // sent must be valid.
  if ((create || key != nullptr) && (key == nullptr || !IsPublicKey(*key))) {
    return "Invalid ssh_key: it must be an OpenSSH public key";
  }
  return "";
}

}  // namespace

void RegisterSSHKeyRoutes(Router& router, AreaDeps d) {
  router.Add("POST", "/v1/sshkey/create", Access::kApiKey, [d](const ApiRequest& r) {
    if (std::string refused = CheckKeyFields(r, true); !refused.empty()) return Refuse(refused);
    const int64_t now = d.settings.NowMs();
    const std::string id = d.store.Update([&](State& state) {
      const std::string key_id = "key" + state.NewId();
      state.ssh_keys[key_id] = {{"SSHKEYID", key_id},
                                {"date_created", DateTime(now)},
                                {"name", *Field(r, "name")},
                                {"ssh_key", *Field(r, "ssh_key")}};
      d.settings.NoteCreated(key_id);
      return key_id;
    });
    return Reply::Json({{"SSHKEYID", id}});
  });

  router.Add("GET", "/v1/sshkey/list", Access::kApiKey, [d](const ApiRequest&) {
    return KeyedListInOrder(Listing(d, &State::ssh_keys, [](const json& k) { return k; }));
  });

  router.Add("POST", "/v1/sshkey/update", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SSHKEYID");
    return d.store.Update([&](State& state) {
      auto it = id == nullptr ? state.ssh_keys.end() : state.ssh_keys.find(*id);
      if (it == state.ssh_keys.end()) return Refuse("Invalid SSHKEYID");
      if (std::string refused = CheckKeyFields(r, false); !refused.empty()) return Refuse(refused);
      for (const char* field : {"name", "ssh_key"}) {
        if (const std::string* value = Field(r, field)) it->second[field] = *value;
      }
      return Ok();
    });
  });

  router.Add("POST", "/v1/sshkey/destroy", Access::kApiKey, [d](const ApiRequest& r) {
    const std::string* id = Field(r, "SSHKEYID");
    return d.store.Update([&](State& state) {
      if (id == nullptr || state.ssh_keys.erase(*id) == 0) return Refuse("Invalid SSHKEYID");
      return Ok();
    });
  });
}

}  // namespace nimbosim
