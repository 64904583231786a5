// tftest_flaky: a create that fails, after setting the ID ("after_id") or
// before it ("before_id").
#include "provider.h"

namespace tftest {

using namespace tfsdk::schema;
using tfsdk::Error;

namespace {

Error Read(ResourceData& d, const Meta& meta) {
  auto rec = StoreOf(meta).Get("flaky", d.Id());
  if (!rec.ok()) return Error::New("Error reading flaky: " + rec.error().message());
  if (!rec->has_value()) {
    d.SetId("");
    return Error();
  }
  return d.SetAll({{"name", (**rec).value("name", "")}, {"fail", (**rec).value("fail", "")}});
}

Error Create(ResourceData& d, const Meta& meta) {
  const std::string fail = d.GetString("fail");
  // Returns before the store is touched, so this failure leaves neither a record nor an ID behind.
  if (fail == "before_id") return Error::New("create failed before the ID was known");
  auto id = StoreOf(meta).Create("flaky", {{"name", d.GetString("name")}, {"fail", fail}});
  if (!id.ok()) return Error::New("Error creating flaky: " + id.error().message());
  // The ID is set before the second failure point, so the error leaves `d` naming a record that
  // really exists and Delete can later remove it.
  d.SetId(*id);
  if (fail == "after_id") return Error::New("create failed after the ID was set");
  return Read(d, meta);
}

Error Delete(ResourceData& d, const Meta& meta) {
  return StoreOf(meta).Remove("flaky", d.Id());
}

}  // namespace

Resource ResourceFlaky() {
  Resource r;
  // There is no Update callback, which works because both attributes force replacement when they
  // change.
  r.Schema["name"] = Schema{.Type = ValueType::kString, .Required = true, .ForceNew = true};
  r.Schema["fail"] = Schema{.Type = ValueType::kString, .Optional = true, .ForceNew = true};
  r.Create = Create;
  r.Read = Read;
  r.Delete = Delete;
  return r;
}

}  // namespace tftest
