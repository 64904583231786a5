// SSH keys: stored public keys that servers can be given at creation.
//
// Every operation sends exactly one request through the Client's pipeline
// (nimbokit.h) and returns its error unchanged (the reply body for a status
// other than 200). Nothing is checked, retried or logged here.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

// One stored public key. Decoded strictly (ordinary rules).
struct SSHKey {
  std::string SSHKeyID;
  std::string Name;
  std::string Key;
  std::string DateCreated;

  bool operator==(const SSHKey&) const = default;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"SSHKEYID", &SSHKey::SSHKeyID},
        json::Field{"name", &SSHKey::Name},
        json::Field{"ssh_key", &SSHKey::Key},
        json::Field{"date_created", &SSHKey::DateCreated},
    };
  }
};

class SSHKeyService {
 public:
  virtual ~SSHKeyService() = default;

  // POST "/v1/sshkey/create" with "name" and "ssh_key" (both always sent).
  // The reply's ID (text or a whole number; a reply without one is an error
  // quoting it) and date, with Name and Key set to the arguments.
  virtual tfsdk::Result<SSHKey> Create(const Context& ctx, const std::string& name,
                                       const std::string& key) const = 0;
  // POST "/v1/sshkey/destroy" with "SSHKEYID".
  virtual tfsdk::Error Delete(const Context& ctx, const std::string& id) const = 0;
  // GET "/v1/sshkey/list": every key, in no defined order.
  virtual tfsdk::Result<std::vector<SSHKey>> List(const Context& ctx) const = 0;
  // List's records that keep(record) accepts, in List's order: here List
  // filtered; the handler drops the others while it decodes the reply, so a
  // lookup never holds the whole listing's records.
  virtual tfsdk::Result<std::vector<SSHKey>> ListKept(
      const Context& ctx, const std::function<bool(const SSHKey&)>& keep) const {
    auto listed = List(ctx);
    if (!listed.ok()) return listed;
    std::erase_if(*listed, [&keep](const SSHKey& record) { return !keep(record); });
    return listed;
  }
  // POST "/v1/sshkey/update": "SSHKEYID" always; "name" and "ssh_key" only
  // when not empty.
  virtual tfsdk::Error Update(const Context& ctx, const SSHKey& key) const = 0;
};

struct SSHKeyServiceHandler final : SSHKeyService {
  explicit SSHKeyServiceHandler(nimbokit::Client* c) : client(c) {}

  tfsdk::Result<SSHKey> Create(const Context& ctx, const std::string& name,
                               const std::string& key) const override;
  tfsdk::Error Delete(const Context& ctx, const std::string& id) const override;
  tfsdk::Result<std::vector<SSHKey>> List(const Context& ctx) const override;
  tfsdk::Result<std::vector<SSHKey>> ListKept(
      const Context& ctx, const std::function<bool(const SSHKey&)>& keep) const override;
  tfsdk::Error Update(const Context& ctx, const SSHKey& key) const override;

  nimbokit::Client* client;
};

}  // namespace nimbokit
