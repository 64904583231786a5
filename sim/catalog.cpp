/*
 * Builds the seed records and the starting state. Small builder functions turn plain arguments
 * into JSON objects, so records of one kind share the same keys. KeyedBy files each list under the
 * records' own IDs, MakeCatalog puts the tables together, and SeedCatalog builds that result once
 * and hands out the same object from then on. SeedState is separate: it makes a new State on every
 * call, so changes to one copy never reach the next.
 */
#include "sim/catalog.h"

namespace nimbosim {
namespace {

using nlohmann::json;

// The ID is text here, while plans name their locations as numbers: the region with DCID "9" is
// the 9 in a plan's list. Code that joins the two has to convert one of them.
json Region(const char* id, const char* name, const char* country, const char* continent,
            const char* state, bool ddos, bool block_storage, const char* code) {
  // nlohmann::json makes an object of a braced list only when every element is a two-element list
  // that starts with a string. One entry of another shape would turn the whole record into an
  // array.
  return {{"DCID", id},
          {"name", name},
          {"country", country},
          {"continent", continent},
          {"state", state},
          {"ddos_protection", ddos},
          {"block_storage", block_storage},
          {"regioncode", code}};
}

// CPU count, disk and price stay text, whereas windows and deprecated are real booleans. The
// bandwidth must be text that std::stod can read, or it throws. "1.00" gives "1024" and "10.00"
// gives "10240"; the cast drops any fraction.
json Plan(const char* id, const char* name, const char* vcpus, const char* ram, const char* disk,
          const char* bandwidth, const char* price, bool windows, const char* type, json locations,
          bool deprecated) {
  // "bandwidth" is in TB as the service writes it; "bandwidth_gb" the same in GB.
  std::string bandwidth_gb = std::to_string(static_cast<int>(std::stod(bandwidth) * 1024));
  return {{"VPSPLANID", id},
          {"name", name},
          {"vcpu_count", vcpus},
          {"ram", ram},
          {"disk", disk},
          {"bandwidth", bandwidth},
          {"bandwidth_gb", bandwidth_gb},
          {"price_per_month", price},
          {"windows", windows},
          {"plan_type", type},
          {"available_locations", std::move(locations)},
          {"deprecated", deprecated}};
}

// "OSID" and "windows" vary in kind on purpose: clients must decode these
// records leniently.
json Os(json id, const char* name, const char* arch, const char* family, json windows) {
  // Both varying values arrive as json, so they keep the kind the caller wrote: 159 stays a number
  // and "164" stays a string.
  return {{"OSID", std::move(id)},
          {"name", name},
          {"arch", arch},
          {"family", family},
          {"windows", std::move(windows)}};
}

json App(const char* id, const char* name, const char* short_name, const char* deploy_name,
         double surcharge) {
  return {{"APPID", id},
          {"name", name},
          {"short_name", short_name},
          {"deploy_name", deploy_name},
          {"surcharge", surcharge}};
}

// Unlike Plan, this stores CPU count, RAM, bandwidth and price as JSON numbers.
json MetalPlan(const char* id, const char* name, int cpus, const char* cpu_model, int ram,
               const char* disk, int bandwidth_tb, int price, json locations) {
  return {{"METALPLANID", id},
          {"name", name},
          {"cpu_count", cpus},
          {"cpu_model", cpu_model},
          {"ram", ram},
          {"disk", disk},
          {"bandwidth_tb", bandwidth_tb},
          {"price_per_month", price},
          {"plan_type", "SSD"},
          {"deprecated", false},
          {"available_locations", std::move(locations)}};
}

// The size is text; a value such as 42949672960 would not fit in 32 bits.
json Backup(const char* id, const char* subid, const char* date, const char* description,
            const char* size) {
  return {{"BACKUPID", id},       {"SUBID", subid},
          {"date_created", date}, {"description", description},
          {"size", size},         {"status", "complete"}};
}

// Every record must hold the key, because at() throws when it is missing. If two records share an
// ID, the later one replaces the earlier. The default nlohmann object sorts its keys as text, so
// regions 1, 2, 9 and 40 are walked as "1", "2", "40", "9".
json KeyedBy(const char* key, std::initializer_list<json> records) {
  json out = json::object();
  for (const json& record : records) {
    const json& id = record.at(key);
    // Object keys must be strings, so the number 159 is written out as "159". A string ID is read
    // with get, since dump() would put quotation marks into the key.
    out[id.is_string() ? id.get<std::string>() : id.dump()] = record;
  }
  return out;
}

Catalog MakeCatalog() {
  Catalog c;
  c.regions =
      KeyedBy("DCID", {
                          Region("1", "New Jersey", "US", "North America", "NJ", true, true, "EWR"),
                          Region("2", "Chicago", "US", "North America", "IL", false, false, "ORD"),
                          Region("9", "Frankfurt", "DE", "Europe", "", true, true, "FRA"),
                          // A region where nothing can be deployed: its availability is "[]".
                          Region("40", "Singapore", "SG", "Asia", "", false, false, "SGP"),
                      });
  // The locations are DCIDs of the regions above, and no plan lists 40. The empty list is spelled
  // json::array() because a bare {} would make a null.
  c.plans = KeyedBy(
      "VPSPLANID", {
                       Plan("201", "1024 MB RAM, 25 GB SSD, 1.00 TB transfer", "1", "1024 MB", "25",
                            "1.00", "5.00", false, "SSD", {1, 2, 9}, false),
                       Plan("202", "2048 MB RAM, 55 GB SSD, 2.00 TB transfer", "1", "2048 MB", "55",
                            "2.00", "10.00", false, "SSD", {1, 2, 9}, false),
                       Plan("203", "4096 MB RAM, 80 GB SSD, 3.00 TB transfer", "2", "4096 MB", "80",
                            "3.00", "20.00", false, "SSD", {1, 9}, false),
                       Plan("29", "768 MB RAM, 15 GB SSD, 1.00 TB transfer", "1", "768 MB", "15",
                            "1.00", "3.50", false, "SSD", json::array(), true),
                       Plan("115", "8192 MB RAM, 110 GB SSD, 10.00 TB transfer", "2", "8192 MB",
                            "110", "10.00", "60.00", true, "DEDICATED", {1, 2}, false),
                       Plan("401", "1024 MB RAM, 32 GB NVMe, 1.00 TB transfer", "1", "1024 MB",
                            "32", "1.00", "6.00", false, "HIGHFREQUENCY", {1, 9}, false),
                   });
  // The outer keys all end up as strings, but the "OSID" inside each record keeps its kind: entry
  // "159" holds a number and entry "164" a string.
  c.os = KeyedBy("OSID", {
                             Os(159, "Custom", "x64", "iso", false),
                             Os("164", "Snapshot", "x64", "snapshot", "false"),
                             Os(186, "Application", "x64", "application", "false"),
                             Os("215", "Ubuntu 22.04 x64", "x64", "ubuntu", false),
                             Os(230, "Debian 12 x64", "x64", "debian", "false"),
                             Os("244", "Debian 11 i386", "i386", "debian", false),
                             Os(250, "FreeBSD 13 x64", "x64", "freebsd", false),
                             Os(371, "Windows 2022 x64", "x64", "windows", true),
                         });
  c.apps = KeyedBy(
      "APPID", {
                   App("1", "LAMP on Debian 12", "lamp", "LAMP on Debian 12 x64", 0),
                   App("2", "Docker on Ubuntu 22.04", "docker", "Docker on Ubuntu 22.04 x64", 0),
                   App("5", "Mail Server", "mailserver", "Mail Server on Debian 12 x64", 7.5),
               });
  // Here {1} gives the one-element array [1], not the number 1, because list initialisation
  // prefers json's initializer-list constructor.
  c.baremetal_plans = KeyedBy(
      "METALPLANID", {
                         MetalPlan("100", "32768 MB RAM, 2x 240 GB SSD, 5.00 TB transfer", 4,
                                   "Quad-core 3.8 GHz", 32768, "2x 240 GB SSD", 5, 120, {1, 9}),
                         MetalPlan("101", "65536 MB RAM, 2x 960 GB SSD, 10.00 TB transfer", 8,
                                   "Octa-core 3.2 GHz", 65536, "2x 960 GB SSD", 10, 240, {1}),
                     });
  c.account = {{"balance", "-100.00"},
               {"pending_charges", "12.50"},
               {"last_payment_date", "2024-01-15 10:00:00"},
               {"last_payment_amount", "-50.00"}};
  c.auth = {{"acls",
             {"manage_users", "subscriptions", "billing", "support", "provisioning", "dns", "abuse",
              "upgrade", "firewall", "alerts"}},
            {"email", "owner@example.com"},
            {"name", "Sim Owner"}};
  return c;
}

}  // namespace

const Catalog& SeedCatalog() {
  // A function-local static is built on the first call, and C++ makes parallel first calls wait
  // until it is ready.
  static const Catalog catalog = MakeCatalog();
  return catalog;
}

State SeedState() {
  State state;
  // Two backups belong to SUBID 900001 and one to 900002. The rest of the state stays as State's
  // defaults leave it.
  for (json backup : {
           Backup("b0a1c2d3e4f50", "900001", "2024-01-10 04:00:00", "Automatic server backup",
                  "42949672960"),
           Backup("b0a1c2d3e4f51", "900001", "2024-01-11 04:00:00", "Automatic server backup",
                  "42949672960"),
           Backup("b0a1c2d3e4f52", "900002", "2024-01-11 05:00:00", "Automatic server backup",
                  "10737418240"),
       }) {
    state.backups[backup["BACKUPID"].get<std::string>()] = backup;
  }
  return state;
}

}  // namespace nimbosim
