#include "sim/account_objects.h"

namespace nimbosim {

std::string CheckNotEmpty(const ApiRequest& request, std::string_view name, bool required) {
  const std::string* value = Field(request, name);
  // Absence passes only for an optional field; a present but empty one is refused either way.
  if ((value == nullptr && !required) || (value != nullptr && !value->empty())) return "";
  return "Invalid " + std::string(name) + ": it must not be empty";
}

std::vector<std::pair<std::string, nlohmann::json>> Listing(
    AreaDeps d, Records State::*collection,
    const std::function<nlohmann::json(const nlohmann::json&)>& show) {
  auto entries = d.store.Read([&](const State& state) {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& [id, record] : state.*collection) {
      if (d.settings.Listed(id)) out.emplace_back(id, show(record));
    }
    return out;
  });
  d.settings.Arrange(entries);
  return entries;
}

}  // namespace nimbosim
