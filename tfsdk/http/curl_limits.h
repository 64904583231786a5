// The limits of one libcurl exchange on a peer that stops answering; private
// to the libcurl transport.
//
// libcurl's own connect time-out covers the TCP connection and the TLS
// handshake together, and its low-speed limit averages over several seconds,
// so the limits are kept here on a steady clock instead, from libcurl's
// progress callback (called about once a second while nothing happens):
// until the TCP connection stands, the connect limit; then, for https, the
// TLS handshake limit; once the connection is ready for the request, the
// idle limit, restarted by every byte that arrives or leaves. libcurl's
// connect time-out stays set to the sum of the first two as a backstop.
//
// Thread safety: one watch belongs to one exchange on one thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "tfsdk/http/http.h"

namespace tfsdk::http::internal {

class StallWatch {
 public:
  StallWatch(const CurlTransportOptions& options, const Request& request);
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Sets the callbacks and libcurl's backstop on `curl` for one perform; the
  // watch must outlive it.
  void Install(CURL* curl);
  // Bytes arrived that libcurl's counters do not show (header lines).
  void Touch();
  // After a failed perform: the message for a limit that cut the exchange,
  // or nothing when no limit did.
  std::optional<std::string> Message(CURLcode code) const;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kConnect, kTls, kIdle };

  static int OnProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
  static int OnReady(void* self, char*, char*, int, int);
  bool Expired(Clock::time_point now);

  const CurlTransportOptions& options_;
  const Request& request_;
  const bool https_;
  CURL* curl_ = nullptr;
  Phase phase_ = Phase::kConnect;
  Clock::time_point phase_start_;
  curl_off_t bytes_seen_ = 0;
  std::optional<Phase> cut_;
};

// A limit as messages give it: "2 min", "30 s", "1500 ms".
std::string LimitText(std::chrono::milliseconds limit);

}  // namespace tfsdk::http::internal
