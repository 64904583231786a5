// The command line of nimbo-sim:
//
//   nimbo-sim [--listen 127.0.0.1:PORT] (--api-key KEY | --api-key-file PATH)
//             [--state-file PATH] [--pace-ms N] [--list-order natural|reverse|shuffle]
//             [--listing-delay-ms N]
//
// Without a key flag the key comes from the environment variable
// NIMBO_SIM_API_KEY, so it need not show in the process list.
//
// Thread safety: pure function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tfsdk/result.h"

namespace nimbosim {

inline constexpr const char* kApiKeyEnv = "NIMBO_SIM_API_KEY";

struct Flags {
  SimulatorOptions options;
  bool help = false;
};

// Looks up an environment variable; returns nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Parses the arguments after the program name. Error messages never carry
// the key itself.
tfsdk::Result<Flags> ParseFlags(const std::vector<std::string>& args, const EnvLookup& env);

// The usage text printed for --help and after a flag error.
const char* Usage();

}  // namespace nimbosim
