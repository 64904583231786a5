/*
 * Turns a simulated server into the JSON object stored for it in the state file and back again.
 * ServerToJson and ServerFromJson share one set of keys, so a field added to one has to be added
 * to the other or it is lost on a restart. Loading insists on "record" alone and gives other
 * absent top-level keys a default, while values of the wrong kind end in an error result rather
 * than an exception.
 */
#include "sim/server_model.h"

namespace nimbosim {

using nlohmann::json;

std::string SimServer::Text(const char* key) const {
  auto it = record.find(key);
  // A number or boolean under the key also gives "", as nothing is converted to text.
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

json ServerToJson(const SimServer& s) {
  json networks = json::array();
  for (const Attachment& a : s.networks) {
    networks.push_back({{"NETWORKID", a.network_id},
                        {"mac_address", a.mac_address},
                        {"ip_address", a.ip_address}});
  }
  return {
      {"record", s.record},
      {"install_started_ms", s.install_started_ms},
      {"pace_ms", s.pace_ms},
      {"power_on", s.power_on},
      {"private_ip", s.private_ip},
      {"networks", std::move(networks)},
      {"ipv4", s.ipv4},
      {"ipv6", s.ipv6},
      {"reverse_ipv6", s.reverse_ipv6},
      {"userdata", s.userdata},
      {"hostname", s.hostname},
      {"backup_schedule",
       {{"cron_type", s.backup_schedule.cron_type},
        {"hour", s.backup_schedule.hour},
        {"dow", s.backup_schedule.dow},
        {"dom", s.backup_schedule.dom}}},
      {"iso_id", s.iso_id},
  };
}

tfsdk::Result<SimServer> ServerFromJson(const json& j) {
  // The state file is ours, but it may have been edited by hand: check every
  // kind here so that handlers can rely on them.
  try {
    if (!j.is_object() || !j.contains("record") || !j["record"].is_object()) {
      return tfsdk::Error::New("a server entry needs a \"record\" object");
    }
    SimServer s;
    s.record = j["record"];
    // value() uses its default only when the key is absent; a string here throws and ends in the
    // catch below. Without both clock keys the pace is 0, which PhaseAt reads as an install
    // already finished.
    s.install_started_ms = j.value("install_started_ms", int64_t{0});
    s.pace_ms = j.value("pace_ms", int64_t{0});
    s.power_on = j.value("power_on", true);
    s.private_ip = j.value("private_ip", "");
    // Unlike the outer fields, an attachment has no defaults: at() throws when one of its three
    // keys is missing, and that refuses the whole entry.
    for (const json& a : j.value("networks", json::array())) {
      s.networks.push_back({a.at("NETWORKID").get<std::string>(),
                            a.at("mac_address").get<std::string>(),
                            a.at("ip_address").get<std::string>()});
    }
    s.ipv4 = j.value("ipv4", json::array());
    s.ipv6 = j.value("ipv6", json::array());
    if (!s.ipv4.is_array() || !s.ipv6.is_array()) {
      return tfsdk::Error::New("ipv4 and ipv6 must be arrays");
    }
    for (const json* list : {&s.ipv4, &s.ipv6}) {
      for (const json& address : *list) {
        // is_object comes first because value() throws on anything else. A missing "ip" reads as
        // null, so one test covers both absent and wrong kind.
        if (!address.is_object() || !address.value("ip", json()).is_string()) {
          return tfsdk::Error::New("every address needs an \"ip\" string");
        }
      }
    }
    s.reverse_ipv6 = j.value("reverse_ipv6", std::map<std::string, std::string>{});
    s.userdata = j.value("userdata", "");
    s.hostname = j.value("hostname", "");
    const json schedule = j.value("backup_schedule", json::object());
    // The defaults are the ones BackupSchedule starts with, so an entry without a schedule stays
    // at "weekly", hour 0, dow 1, dom 1.
    s.backup_schedule.cron_type = schedule.value("cron_type", s.backup_schedule.cron_type);
    s.backup_schedule.hour = schedule.value("hour", s.backup_schedule.hour);
    s.backup_schedule.dow = schedule.value("dow", s.backup_schedule.dow);
    s.backup_schedule.dom = schedule.value("dom", s.backup_schedule.dom);
    s.iso_id = j.value("iso_id", "");
    return s;
  } catch (const json::exception& e) {
    return tfsdk::Error::New(std::string("bad server entry: ") + e.what());
  }
}

}  // namespace nimbosim
