/*
 * Serves the read-only listing routes: account details, applications, systems, regions and plans
 * come from the catalogue, and backups from the store. Handlers keep references to the catalogue
 * and the store, so both must outlive the router. Plan lists and availability share one kind test,
 * PlanHasKind, and availability adds the region test in OffersIn. A request's region is parsed by
 * RegionQuery first, and only a region that parses reaches the plans.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;

std::string Lower(std::string text) {
  // The inner cast matters: std::tolower is undefined for a negative value, which a plain char
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The "plan_type" a plan-kind word selects: the per-kind names or the plan
// type itself (any case). Empty and "all" select every plan.
std::string PlanTypeFor(const std::string& kind) {
  const std::string lower = Lower(kind);
  if (lower == "vc2") return "ssd";
  if (lower == "vdc2") return "dedicated";
  if (lower == "vc2z") return "highfrequency";
  // Any other word passes through in lower case, so "SSD" and "vc2" both end up as "ssd", and an
  // unknown word matches no plan.
  return lower;
}

bool PlanHasKind(const json& plan, const std::string& kind) {
  const std::string want = PlanTypeFor(kind);
  if (want.empty() || want == "all") return true;
  // A plan without a "plan_type" reads as "" here and so matches only the empty and "all" kinds
  // handled above.
  return Lower(plan.value("plan_type", "")) == want;
}

bool OffersIn(const json& plan, long long region) {
  // A deprecated plan is offered nowhere, whatever locations it still lists.
  if (plan.value("deprecated", false)) return false;
  // The plan is const, so operator[] cannot add a missing key: every plan must carry
  // "available_locations".
  const json& locations = plan["available_locations"];
  return std::find(locations.begin(), locations.end(), json(region)) != locations.end();
}

// A decimal region ID from the "DCID" query field.
std::optional<long long> RegionQuery(const ApiRequest& request) {
  const std::string* text = request.Query("DCID");
  if (text == nullptr || text->empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be consumed: "12x" stops at the x and is refused, as are an empty value
  // and one too large for long long.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The integer IDs of the plans that can be deployed in the region, ascending.
json Availability(const json& plans, long long region, const std::string& kind) {
  std::vector<long long> ids;
  for (const auto& [id, plan] : plans.items()) {
    // Plan keys must be numeric text, since std::stoll throws on anything else.
    if (PlanHasKind(plan, kind) && OffersIn(plan, region)) ids.push_back(std::stoll(id));
  }
  // The object iterates its keys as text, which puts "10" before "9"; sorting the numbers restores
  // ascending order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A per-kind plan list: the same plans with every field as text.
json KindPlans(const json& plans, const std::string& kind) {
  // Only these keys reach the reply, each value copied as the catalogue holds it; others, such as
  // "available_locations", are dropped. Every plan of the kind must have all of them.
  static const char* const kTextKeys[] = {
      "VPSPLANID", "name",         "vcpu_count",      "ram",      "disk",
      "bandwidth", "bandwidth_gb", "price_per_month", "plan_type"};
  json out = json::object();
  for (const auto& [id, plan] : plans.items()) {
    if (!PlanHasKind(plan, kind)) continue;
    json entry = json::object();
    for (const char* key : kTextKeys) entry[key] = plan[key];
    out[id] = std::move(entry);
  }
  return out;
}

Reply InvalidRegion() {
  return Reply::Text(400, "Invalid DCID");
}

// With a fixed kind the route ignores the "type" query; with std::nullopt it reads the kind from
// there, and a missing "type" means every plan. A well-formed region that no plan lists gets an
// empty array, not an error.
void AddAvailability(Router& router, const char* path, const json& plans,
                     std::optional<std::string> fixed_kind) {
  router.Add("GET", path, Access::kPublic, [&plans, fixed_kind](const ApiRequest& r) {
    auto region = RegionQuery(r);
    if (!region) return InvalidRegion();
    std::string kind = fixed_kind.value_or("");
    if (!fixed_kind) {
      if (const std::string* type = r.Query("type")) kind = *type;
    }
    return Reply::Json(Availability(plans, *region, kind));
  });
}

}  // namespace

void RegisterCatalogRoutes(Router& router, const Catalog& catalog, Store& store) {
  router.Add("GET", "/v1/account/info", Access::kApiKey,
             [&catalog](const ApiRequest&) { return Reply::Json(catalog.account); });
  router.Add("GET", "/v1/auth/info", Access::kApiKey,
             [&catalog](const ApiRequest&) { return Reply::Json(catalog.auth); });

  router.Add("GET", "/v1/app/list", Access::kPublic,
             [&catalog](const ApiRequest&) { return Reply::KeyedList(catalog.apps); });
  router.Add("GET", "/v1/os/list", Access::kPublic,
             [&catalog](const ApiRequest&) { return Reply::KeyedList(catalog.os); });
  router.Add("GET", "/v1/regions/list", Access::kPublic,
             [&catalog](const ApiRequest&) { return Reply::KeyedList(catalog.regions); });

  router.Add("GET", "/v1/plans/list", Access::kPublic, [&catalog](const ApiRequest& r) {
    const std::string* type = r.Query("type");
    json out = json::object();
    for (const auto& [id, plan] : catalog.plans.items()) {
      if (type == nullptr || PlanHasKind(plan, *type)) out[id] = plan;
    }
    return Reply::KeyedList(out);
  });
  router.Add("GET", "/v1/plans/list_baremetal", Access::kPublic,
             [&catalog](const ApiRequest&) { return Reply::KeyedList(catalog.baremetal_plans); });
  for (const char* kind : {"vc2", "vdc2", "vc2z"}) {
    // The kind is captured as its own std::string, and the path is built from the same word, as in
    // "/v1/plans/list_vc2".
    router.Add("GET", std::string("/v1/plans/list_") + kind, Access::kPublic,
               [&catalog, kind = std::string(kind)](const ApiRequest&) {
                 return Reply::KeyedList(KindPlans(catalog.plans, kind));
               });
  }

  AddAvailability(router, "/v1/regions/availability", catalog.plans, std::nullopt);
  AddAvailability(router, "/v1/regions/availability_vc2", catalog.plans, "vc2");
  AddAvailability(router, "/v1/regions/availability_vdc2", catalog.plans, "vdc2");
  // The kind "all" lets every bare-metal plan through, so only the region and deprecation decide.
  AddAvailability(router, "/v1/regions/availability_baremetal", catalog.baremetal_plans, "all");

  // Filters: "SUBID" keeps the backups of one server, "BACKUPID" one backup.
  // A filter given with an empty value matches nothing.
  router.Add("GET", "/v1/backup/list", Access::kApiKey, [&store](const ApiRequest& r) {
    const std::string* subid = r.Query("SUBID");
    const std::string* backupid = r.Query("BACKUPID");
    json out = store.Read([&](const State& state) {
      json matches = json::object();
      for (const auto& [id, backup] : state.backups) {
        // The two filters combine: with both given, a backup must pass each of them.
        if (subid != nullptr && backup.value("SUBID", "") != *subid) continue;
        if (backupid != nullptr && id != *backupid) continue;
        matches[id] = backup;
      }
      return matches;
    });
    return Reply::KeyedList(out);
  });
}

}  // namespace nimbosim
