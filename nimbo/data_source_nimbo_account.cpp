/*
 * Looks up the account behind the configured API key and publishes its balance and payment details
 * as computed attributes. The schema function installs the read callback, which takes the shared
 * client out of the provider's meta value, makes one request and copies the reply into the
 * resource data. No filter is offered, since the lookup takes no choice from the user.
 */
#include "nimbo/data_source_nimbo_account.h"

#include "nimbo/data_source_nimbo_common_schema.h"
#include "nimbo/type_descriptions.h"

namespace nimbo {
namespace {

using tfsdk::schema::Meta;
using tfsdk::schema::ResourceData;
using tfsdk::schema::ValueType;

// Both failure paths return before SetId, so a failed read writes neither an ID nor attributes.
tfsdk::Error dataSourceNimboAccountRead(ResourceData& d, const Meta& meta) {
  auto client = apiClient(meta);
  if (!client.ok()) return client.error();
  auto account = (*client)->Account->GetInfo(nimbokit::Context(d.StopToken()));
  if (!account.ok()) {
    return tfsdk::Error::New("Error getting account info: " + account.error().message());
  }
  // There is one account per key, so the ID is fixed.
  d.SetId("account");
  // The names must match the schema keys below, where amounts are strings: a balance such as
  // -100.00 keeps the service's notation.
  d.Set("balance", account->Balance);
  d.Set("pending_charges", account->PendingCharges);
  d.Set("last_payment_date", account->LastPaymentDate);
  d.Set("last_payment_amount", account->LastPaymentAmount);
  return {};
}

}  // namespace

tfsdk::schema::Resource dataSourceNimboAccount() {
  tfsdk::schema::Resource r;
  r.Read = dataSourceNimboAccountRead;
  r.Schema = {
      {"balance", computedAttribute(ValueType::kString)},
      {"pending_charges", computedAttribute(ValueType::kString)},
      {"last_payment_date", computedAttribute(ValueType::kString)},
      {"last_payment_amount", computedAttribute(ValueType::kString)},
  };
  describeAttributes(
      r.Schema,
      {
          {"balance", "The account balance, as the service writes it (`-100.00`)."},
          {"pending_charges", "Charges not yet billed."},
          {"last_payment_date", "Date of the last payment, as the service writes it."},
          {"last_payment_amount", "Amount of the last payment."},
      });
  return r;
}

}  // namespace nimbo
