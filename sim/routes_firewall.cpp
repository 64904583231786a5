// Firewall groups and their inbound rules. Every path that names a group
// answers "Firewall group not found" for one it does not know; the group
// listing fills the counts from the servers attached and the rules held.
#include <algorithm>

#include "sim/firewall_model.h"
#include "sim/routes.h"

namespace nimbosim {
namespace {

using nlohmann::json;
using Entries = std::vector<std::pair<std::string, json>>;

Reply NotFound() {
  return Refuse(kFirewallGroupNotFound);
}

// Runs f(State&, SimFirewallGroup&) -> Reply for the group the request's
// "FIREWALLGROUPID" names, or answers "Firewall group not found".
template <typename F>
Reply UpdateGroup(AreaDeps d, const ApiRequest& r, F&& f) {
  const std::string* id = Field(r, "FIREWALLGROUPID");
  return d.store.Update([&](State& state) -> Reply {
    if (id == nullptr) return NotFound();
    auto it = state.firewall_groups.find(*id);
    if (it == state.firewall_groups.end()) return NotFound();
    // f gets the group inside the map, under the same Update as the lookup; a reference kept after
    // f returns could outlive the group.
    return f(state, it->second);
  });
}

Reply CreateGroup(AreaDeps d, const ApiRequest& r) {
  const std::string* description = Field(r, "description");
  const std::string now = DateTime(d.settings.NowMs());
  const std::string id = d.store.Update([&](State& state) {
    // The prefix is part of the ID and of the map key: if NewId gives "12", the group is "fw12".
    const std::string id = "fw" + state.NewId();
    SimFirewallGroup& group = state.firewall_groups[id];
    group.record = {{"FIREWALLGROUPID", id},
                    {"description", description ? *description : ""},
                    {"date_created", now},
                    {"date_modified", now}};
    d.settings.NoteCreated(id);
    return id;
  });
  return Reply::Json({{"FIREWALLGROUPID", id}});
}

// All groups, or with "FIREWALLGROUPID" the one it names.
Reply ListGroups(AreaDeps d, const ApiRequest& r) {
  const std::string* id = Field(r, "FIREWALLGROUPID");
  // No value means the named group was not found; an empty list is a normal answer when no ID was
  // sent and there is nothing to show.
  std::optional<Entries> entries = d.store.Read([&](const State& state) -> std::optional<Entries> {
    Entries out;
    for (const auto& [group_id, group] : state.firewall_groups) {
      if ((id == nullptr || *id == group_id) && d.settings.Listed(group_id)) {
        out.emplace_back(group_id, ListedFirewallGroup(state, group));
      }
    }
    // This also covers a group that exists but that Listed turns down.
    if (id != nullptr && out.empty()) return std::nullopt;
    return out;
  });
  if (!entries) return NotFound();
  // Runs on the copies made above, after Read has ended; KeyedListInOrder then writes them in the
  // order settled here.
  d.settings.Arrange(*entries);
  return KeyedListInOrder(*entries);
}

// A group with servers attached stays; its rules go with it.
Reply DeleteGroup(AreaDeps d, const ApiRequest& r) {
  return UpdateGroup(d, r, [&](State& state, SimFirewallGroup& group) {
    // Copied out because the record is destroyed together with the group by the erase below.
    const std::string id = group.record.value("FIREWALLGROUPID", "");
    // Use is read from the servers: each names its own group, so they are scanned until the first
    // match.
    for (const auto& [server_id, server] : state.servers) {
      if (server.Text("FIREWALLGROUPID") == id) {
        return Refuse("Firewall group " + id + " is in use by server " + server_id +
                      "; detach it first");
      }
    }
    state.firewall_groups.erase(id);
    return Ok();
  });
}

Reply SetDescription(AreaDeps d, const ApiRequest& r) {
  const std::string now = DateTime(d.settings.NowMs());
  return UpdateGroup(d, r, [&](State&, SimFirewallGroup& group) {
    const std::string* description = Field(r, "description");
    if (description == nullptr) return Refuse("Missing field description");
    group.record["description"] = *description;
    group.record["date_modified"] = now;
    return Ok();
  });
}

Reply CreateRule(AreaDeps d, const ApiRequest& r) {
  // Turns a missing field into "", so a missing direction is refused just like a wrong one.
  auto text = [&r](const char* name) {
    const std::string* value = Field(r, name);
    return value ? *value : std::string();
  };
  return UpdateGroup(d, r, [&](State&, SimFirewallGroup& group) {
    if (text("direction") != "in") return Refuse("Invalid direction: only in is supported");
    // The limit counts the rules now held, so deleting one makes room. size() is unsigned, hence
    // the cast for the comparison.
    if (static_cast<int64_t>(group.rules.size()) >= kMaxFirewallRules) {
      return Refuse("Firewall group " + group.record.value("FIREWALLGROUPID", "") +
                    " already holds the most rules it may");
    }
    // The last member tells whether a port was sent at all, since text() gives "" both for a
    // missing port and for an empty one.
    RuleFields fields{text("protocol"),
                      text("port"),
                      text("ip_type"),
                      text("subnet"),
                      text("subnet_size"),
                      text("notes"),
                      Field(r, "port") != nullptr};
    std::string error;
    // The next number is only tried here; last_rule moves on after the rule has passed, so a
    // refused rule uses up no number.
    json rule = NewFirewallRule(fields, group.last_rule + 1, error);
    if (!error.empty()) return Refuse(error);
    // Numbers are not reused: with last_rule at 3, deleting rule 3 leaves the counter alone and
    // the next rule is 4.
    group.last_rule += 1;
    group.rules[group.last_rule] = std::move(rule);
    return Reply::Json({{"rulenumber", group.last_rule}});
  });
}

Reply DeleteRule(AreaDeps d, const ApiRequest& r) {
  const std::string* number = Field(r, "rulenumber");
  return UpdateGroup(d, r, [&](State&, SimFirewallGroup& group) {
    // The deletion itself happens inside this condition: erase returns 0 when no rule has the
    // number. The tests before it keep stoll from meeting null, a non-number or more digits than
    // 64 bits hold.
    if (number == nullptr || !IsDecimal(*number) || number->size() > 18 ||
        group.rules.erase(std::stoll(*number)) == 0) {
      return Refuse("Firewall rule not found");
    }
    return Ok();
  });
}

// The inbound rules of one family, keyed by rule number; outbound rules
// are not simulated, so "out" lists none.
Reply ListRules(AreaDeps d, const ApiRequest& r) {
  const std::string* id = Field(r, "FIREWALLGROUPID");
  const std::string* direction = Field(r, "direction");
  const std::string* ip_type = Field(r, "ip_type");
  std::optional<Entries> entries = d.store.Read([&](const State& state) -> std::optional<Entries> {
    if (id == nullptr) return std::nullopt;
    auto it = state.firewall_groups.find(*id);
    if (it == state.firewall_groups.end()) return std::nullopt;
    Entries out;
    // A wrong direction gives an empty list here and is refused only after Read, so an unknown
    // group is answered before a bad direction or ip_type.
    if (direction == nullptr || *direction != "in") return out;
    for (const auto& [number, rule] : it->second.rules) {
      if (ip_type != nullptr && rule.value("ip_type", "") == *ip_type) {
        out.emplace_back(std::to_string(number), rule);
      }
    }
    return out;
  });
  if (!entries) return NotFound();
  if (direction == nullptr || (*direction != "in" && *direction != "out")) {
    return Refuse("Invalid direction: use in or out");
  }
  if (ip_type == nullptr || (*ip_type != "v4" && *ip_type != "v6")) {
    return Refuse("Invalid ip_type: use v4 or v6");
  }
  d.settings.Arrange(*entries);
  return KeyedListInOrder(*entries);
}

}  // namespace

void RegisterFirewallRoutes(Router& router, AreaDeps d) {
  // The handlers below share one signature, so a plain function pointer is enough. The inner
  // lambda copies d and handler because it runs after this function's locals are gone.
  auto add = [&](const char* method, const char* path,
                 Reply (*handler)(AreaDeps, const ApiRequest&)) {
    router.Add(method, path, Access::kApiKey,
               [d, handler](const ApiRequest& r) { return handler(d, r); });
  };
  add("POST", "/v1/firewall/group_create", CreateGroup);
  add("GET", "/v1/firewall/group_list", ListGroups);
  add("POST", "/v1/firewall/group_delete", DeleteGroup);
  add("POST", "/v1/firewall/group_set_description", SetDescription);
  add("POST", "/v1/firewall/rule_create", CreateRule);
  add("POST", "/v1/firewall/rule_delete", DeleteRule);
  add("GET", "/v1/firewall/rule_list", ListRules);
}

}  // namespace nimbosim
