// ResourceData: what a callback reads and writes.
//
// Reading. Get(key) returns the attribute's current value: during create
// and update the planned values (configuration plus defaults), during read
// and delete the stored values, in a data source's read the configuration,
// in the provider's configure function the provider configuration; a value
// written with Set is read back from then on. A null or not-yet-known value
// reads as the zero value of its kind ("", 0, false, empty collection).
// Keys are attribute names; dotted keys reach inside ("filter.0.name",
// "tags.env", "list.#" for a count).
//
// GetOk(key) also tells whether the attribute is set: present with a value
// other than its kind's zero value (non-empty string, non-zero number, true,
// non-empty collection). HasChange/GetChange compare the stored value (old)
// with the current one (new), both read as above.
//
// Writing. Set(key, value) records a top-level attribute for the state the
// host stores; it fails on an unknown key or a value of the wrong kind.
// SetAll sets several at once, every one of them, and returns the first
// failure: the form a read uses to record what it got.
//
//   return d.SetAll({{"name", key.Name}, {"ssh_key", key.Key}});
//
// SetId sets the resource ID ("" tells the host the object is gone).
//
// Partial state. Partial(true) switches partial-state mode on; SetPartial
// marks an attribute whose change the remote side accepted. If an update
// fails, the stored state keeps the new values of the marked attributes only
// (and, outside partial mode, of the attributes written with Set) and the
// old values of every other attribute.
//
// Stopping. StopToken() is requested when the host asks the provider to
// stop (an interrupt): waits and pauses that take it end early, and the
// callback should return the error they give.
//
// Thread safety: one ResourceData belongs to one callback call; it is not
// safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "tfsdk/result.h"
#include "tfsdk/schema/schema.h"
#include "tfsdk/schema/value.h"

namespace tfsdk::schema {

// One attribute for ResourceData::SetAll: its name and a value of any kind
// that Set takes.
struct Assignment {
  Assignment(std::string key, Value value);
  Assignment(std::string key, const std::string& value);
  Assignment(std::string key, const char* value);
  Assignment(std::string key, int64_t value);
  Assignment(std::string key, int value);
  Assignment(std::string key, double value);
  Assignment(std::string key, bool value);
  Assignment(std::string key, const std::vector<std::string>& value);
  Assignment(std::string key, const std::map<std::string, std::string>& value);
  Assignment(std::string key, const std::vector<std::map<std::string, std::string>>& value);

  std::string key;
  Value value;
  Error refused;  // a value Set refuses whatever the key (a number that is not finite)
};

class ResourceData {
 public:
  // Built by the framework. `schema` must outlive this object and include
  // the `id` attribute; `old_state` is the stored object (null when there is
  // none), `current` the object the callback works on (planned, stored or
  // configured), `config` the configuration (null when there is none).
  ResourceData(const SchemaMap& schema, Value old_state, Value current, Value config);

  Value Get(const std::string& key) const;
  std::pair<Value, bool> GetOk(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  int64_t GetInt(const std::string& key) const;
  double GetFloat(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  std::vector<std::string> GetStringList(const std::string& key) const;  // list or set
  std::map<std::string, std::string> GetStringMap(const std::string& key) const;

  // The configured value as it is (null when not configured, or when
  // there is no configuration: read, delete). The only place write-only attributes are found:
  // planned and stored objects hold null for them.
  Value GetConfig(const std::string& key) const;

  // Whether the current value is wholly known (configuration validation
  // sees values that are only known at apply time as unknown).
  bool IsKnown(const std::string& key) const;
  // Whether the current value is known and not null (a zero value counts:
  // "" written in a configuration or stored in state is a value).
  bool HasValue(const std::string& key) const;

  bool HasChange(const std::string& key) const;
  std::pair<Value, Value> GetChange(const std::string& key) const;  // (old, new)

  Error Set(const std::string& key, const Value& value);
  Error Set(const std::string& key, const std::string& value);
  Error Set(const std::string& key, const char* value);
  Error Set(const std::string& key, int64_t value);
  Error Set(const std::string& key, int value);
  Error Set(const std::string& key, double value);
  Error Set(const std::string& key, bool value);
  Error Set(const std::string& key, const std::vector<std::string>& value);
  Error Set(const std::string& key, const std::map<std::string, std::string>& value);
  Error Set(const std::string& key, const std::vector<std::map<std::string, std::string>>& value);
  Error SetAll(std::initializer_list<Assignment> assignments);

  std::string Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

  // Requested once the host asks the provider to stop.
  std::stop_token StopToken() const { return stop_; }

  void Partial(bool on) { partial_ = on; }
  void SetPartial(const std::string& key) { partial_keys_.insert(key); }

  // For the framework.
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }
  const std::map<std::string, Value>& written() const { return written_; }
  bool partial() const { return partial_; }
  const std::set<std::string>& partial_keys() const { return partial_keys_; }
  const Value& old_state() const { return old_; }
  const Value& current() const { return current_; }
  const Value& config() const { return config_; }

 private:
  Value Lookup(const Value& object, const std::string& key) const;
  Value Current(const std::string& top) const;

  const SchemaMap& schema_;
  Value old_;
  Value current_;
  Value config_;
  std::map<std::string, Value> written_;
  std::string id_;
  bool partial_ = false;
  std::set<std::string> partial_keys_;
  std::stop_token stop_;
};

}  // namespace tfsdk::schema
