// Account operations: the account's billing summary.
//
// Thread safety: the handler holds only its Client; operations may run concurrently.
#pragma once

#include <string>

#include "nimbokit/context.h"
#include "nimbokit/json_decode.h"
#include "tfsdk/result.h"

namespace nimbokit {

class Client;

struct Account {
  std::string Balance;
  std::string PendingCharges;
  std::string LastPaymentDate;
  std::string LastPaymentAmount;

  static constexpr auto JSONFields() {
    return std::tuple{
        json::Field{"balance", &Account::Balance},
        json::Field{"pending_charges", &Account::PendingCharges},
        json::Field{"last_payment_date", &Account::LastPaymentDate},
        json::Field{"last_payment_amount", &Account::LastPaymentAmount},
    };
  }
};

class AccountService {
 public:
  virtual ~AccountService() = default;
  // GET "/v1/account/info".
  virtual tfsdk::Result<Account> GetInfo(const Context& ctx) const = 0;
};

struct AccountServiceHandler final : AccountService {
  explicit AccountServiceHandler(Client* c) : client(c) {}
  tfsdk::Result<Account> GetInfo(const Context& ctx) const override;

  Client* client;
};

}  // namespace nimbokit
