/*
 * Defines a data source without arguments that exposes the billing figures of the account behind
 * the API key. The returned Resource ties the schema to the read callback, which takes the client
 * from the provider's meta, makes one GetInfo call and copies the result into state.
 */
#include "nimbo/data_sources.h"
#include "nimbo/resource_support.h"

namespace nimbo {
namespace {

// Both failures return before SetId, so a failed lookup writes neither the ID nor an attribute.
Error dataSourceNimboAccountRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto account = (*client)->Account->GetInfo(callContext(d));
  if (!account.ok()) return account.error().Prefixed("Error getting account info: ");
  // There is one account per key, so the ID is fixed.
  d.SetId("account");
  // A lookup is not failed by a single attribute the host refuses.
  (void)d.SetAll({
      {"balance", account->Balance},
      {"pending_charges", account->PendingCharges},
      {"last_payment_date", account->LastPaymentDate},
      {"last_payment_amount", account->LastPaymentAmount},
  });
  return {};
}

}  // namespace

// The attribute names must stay the same as the keys the read passes to SetAll. All are Computed,
// so their values come from the service alone.
Resource dataSourceNimboAccount() {
  return Resource{
      .Schema =
          {
              {"balance",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "The account balance, as the service writes it (`-100.00`)."}},
              {"pending_charges",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Charges not yet billed."}},
              {"last_payment_date",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Date of the last payment, as the service writes it."}},
              {"last_payment_amount",
               {.Type = ValueType::kString,
                .Computed = true,
                .Description = "Amount of the last payment."}},
          },
      .Read = dataSourceNimboAccountRead,
      .Description = "The account's balance and charges",
      .IdDescription = "Always `account`.",
  };
}

}  // namespace nimbo
