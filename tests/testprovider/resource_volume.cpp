// tftest_volume: an update in partial-state mode. A resize to 13 is refused
// by the fake remote side, after the label change was accepted.
#include "provider.h"

namespace tftest {

using namespace tfsdk::schema;
using nlohmann::json;
using tfsdk::Error;

namespace {

Error Read(ResourceData& d, const Meta& meta) {
  auto rec = StoreOf(meta).Get("volume", d.Id());
  if (!rec.ok()) return Error::New("Error reading volume: " + rec.error().message());
  if (!rec->has_value()) {
    d.SetId("");
    return Error();
  }
  const json& r = **rec;
  return d.SetAll({
      {"label", r.value("label", "")},
      {"size", r.value("size", int64_t{0})},
      {"attached", r.value("attached", "")},
      {"status", "available"},
  });
}

Error Create(ResourceData& d, const Meta& meta) {
  json r = {{"label", d.GetString("label")},
            {"size", d.GetInt("size")},
            {"attached", d.GetString("attached")}};
  auto id = StoreOf(meta).Create("volume", r);
  if (!id.ok()) return Error::New("Error creating volume: " + id.error().message());
  d.SetId(*id);
  return Read(d, meta);
}

Error Update(ResourceData& d, const Meta& meta) {
  Store& store = StoreOf(meta);
  auto rec = store.Get("volume", d.Id());
  if (!rec.ok() || !rec->has_value())
    return Error::New("Error updating volume " + d.Id() + ": not found");
  // Works on a copy of the stored record that gathers the changes step by step, so each Put writes
  // the earlier accepted changes along with its own.
  json r = **rec;
  // From here on, an error return keeps only the attributes named by SetPartial. Changing label
  // "a" to "b" and size 10 to 13 ends with the new label and the old size 10 in state, which is
  // what the store holds.
  d.Partial(true);
  if (d.HasChange("label")) {
    r["label"] = d.GetString("label");
    if (Error e = store.Put("volume", d.Id(), r)) return e;
    // Must follow the successful Put: marking the label earlier would record a change that the
    // store may have refused.
    d.SetPartial("label");
  }
  if (d.HasChange("size")) {
    // Checked before `r` is modified or stored, so a refused resize leaves the stored size as it
    // was. `attached` is not reached in that case.
    if (d.GetInt("size") == 13) {
      return Error::New("Error resizing volume (" + d.Id() + "): size 13 is refused");
    }
    r["size"] = d.GetInt("size");
    if (Error e = store.Put("volume", d.Id(), r)) return e;
    d.SetPartial("size");
  }
  if (d.HasChange("attached")) {
    r["attached"] = d.GetString("attached");
    if (Error e = store.Put("volume", d.Id(), r)) return e;
    d.SetPartial("attached");
  }
  // Reached only when every step succeeded. Leaving partial mode lets the whole result, including
  // what Read sets next, be saved.
  d.Partial(false);
  return Read(d, meta);
}

Error Delete(ResourceData& d, const Meta& meta) {
  return StoreOf(meta).Remove("volume", d.Id());
}

}  // namespace

Resource ResourceVolume() {
  Resource r;
  r.Schema["label"] = Schema{.Type = ValueType::kString, .Optional = true};
  // No attribute of the volume forces replacement, so every change goes through the stepwise
  // Update.
  r.Schema["size"] = Schema{.Type = ValueType::kInt, .Required = true};
  r.Schema["attached"] = Schema{.Type = ValueType::kString, .Optional = true};
  r.Schema["status"] = Schema{.Type = ValueType::kString, .Computed = true};
  r.Create = Create;
  r.Read = Read;
  r.Update = Update;
  r.Delete = Delete;
  r.Importer = true;
  return r;
}

}  // namespace tftest
