// The seed: the fixed catalog (regions, plans, operating systems,
// applications, bare-metal plans, account and key owner) and the initial
// mutable state. Every ID here is listed in sim/README.md for test authors.
//
// Each record holds exactly the JSON kinds that clients decode: strict fields
// get one kind only, and only the operating systems mix strings and numbers,
// because their records are decoded leniently.
//
// Thread safety: SeedCatalog returns an immutable value, safe to share.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/store.h"

namespace nimbosim {

struct Catalog {
  nlohmann::json regions;          // keyed by "DCID"
  nlohmann::json plans;            // keyed by "VPSPLANID"
  nlohmann::json os;               // keyed by "OSID"
  nlohmann::json apps;             // keyed by "APPID"
  nlohmann::json baremetal_plans;  // keyed by "METALPLANID"
  nlohmann::json account;          // account billing summary
  nlohmann::json auth;             // owner of the API key
};

const Catalog& SeedCatalog();

// The mutable state a fresh simulator starts with (and resets to).
State SeedState();

}  // namespace nimbosim
