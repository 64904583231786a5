/*
 * Fetches the account's billing summary with one GET, decoded by way of Account::JSONFields.
 */
#include "nimbokit/account.h"

#include "nimbokit/operations.h"

namespace nimbokit {

tfsdk::Result<Account> AccountServiceHandler::GetInfo(const Context& ctx) const {
  return ops::Get<Account>(*client, ctx, "/v1/account/info");
}

}  // namespace nimbokit
