// The provider configuration and the building of the API client from it.
//
// Thread safety: Config is a plain value. Config::Client installs a new
// transport in the process-wide default HTTP client, so it runs while the
// provider is being configured, before callbacks share the result; the
// returned provider Client is read-only afterwards and safe to share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nimbokit/nimbokit.h"
#include "tfsdk/result.h"

namespace nimbo {

// The environment variable that overrides the API base URL (for nimbo-sim
// and other local endpoints).
inline constexpr const char* kAPIURLEnv = "NIMBO_API_URL";

// The shared value every resource and data-source callback receives.
struct Client {
  std::unique_ptr<nimbokit::Client> client;
};

struct Config {
  std::string APIKey;
  int64_t RateLimit = 0;  // milliseconds before every API request; 0 keeps the default

  // Builds the HTTP layer and the API client. Fails only when NIMBO_API_URL
  // is set to something unusable.
  tfsdk::Result<std::shared_ptr<nimbo::Client>> Client() const;
};

// Checks an API base URL override: an absolute http(s) URL; plain http only
// for loopback hosts, so the API key never crosses a network in the clear.
tfsdk::Error CheckAPIURL(const std::string& url);

}  // namespace nimbo
