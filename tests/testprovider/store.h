// The test provider's fake remote side: JSON records in files under one
// directory, one file per object ("<dir>/<kind>/<id>.json"), so that objects
// outlive the plug-in process as the host restarts it between commands.
//
// Thread safety: all methods may be called concurrently (one lock per store).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tfsdk/result.h"

namespace tftest {

class Store {
 public:
  explicit Store(std::string dir);

  // Stores a new record and returns its ID ("<kind>-<n>").
  tfsdk::Result<std::string> Create(const std::string& kind, const nlohmann::json& record);
  // The record, or nullopt when there is none.
  tfsdk::Result<std::optional<nlohmann::json>> Get(const std::string& kind, const std::string& id);
  tfsdk::Error Put(const std::string& kind, const std::string& id, const nlohmann::json& record);
  tfsdk::Error Remove(const std::string& kind, const std::string& id);
  // Every record of a kind, sorted by ID; each has its "id" key set.
  tfsdk::Result<std::vector<nlohmann::json>> List(const std::string& kind);

 private:
  std::string Path(const std::string& kind, const std::string& id) const;
  std::string dir_;
  std::mutex mu_;
};

}  // namespace tftest
