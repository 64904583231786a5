// The Nimbo API client: settings, one service handle per API area, and the
// request pipeline that every service operation goes through.
//
//   auto client = nimbokit::NewClient(nullptr, api_key);
//   auto plans = client->Plan->List(nimbokit::Context::Background(), "vc2");
//
// NewRequest builds one request (URL resolved against BaseURL, form body,
// headers); DoWithContext paces it with RateLimit, sends it, accepts only
// status 200 and decodes the JSON reply (json_decode.h). An error from the
// service is the raw body of its reply, unchanged.
//
// Thread safety: once set up, a Client is read-only. NewRequest,
// DoWithContext and every service operation may run on any number of threads
// at once; nothing is locked and each call sleeps its own pause. The setters
// are not synchronised: call them before the Client is shared.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nimbokit/account.h"
#include "nimbokit/api.h"
#include "nimbokit/applications.h"
#include "nimbokit/backup.h"
#include "nimbokit/bare_metal_server.h"
#include "nimbokit/block_storage.h"
#include "nimbokit/context.h"
#include "nimbokit/dns_domains.h"
#include "nimbokit/dns_records.h"
#include "nimbokit/firewall_group.h"
#include "nimbokit/firewall_rule.h"
#include "nimbokit/iso.h"
#include "nimbokit/json_decode.h"
#include "nimbokit/network.h"
#include "nimbokit/os.h"
#include "nimbokit/plans.h"
#include "nimbokit/regions.h"
#include "nimbokit/reserved_ip.h"
#include "nimbokit/server.h"
#include "nimbokit/snapshot.h"
#include "nimbokit/ssh_key.h"
#include "nimbokit/startup_script.h"
#include "nimbokit/url.h"
#include "nimbokit/user.h"
#include "nimbokit/values.h"
#include "tfsdk/http/http.h"
#include "tfsdk/result.h"

namespace nimbokit {

inline constexpr std::string_view kDefaultBaseURL = "https://api.nimbo.example";
inline constexpr std::string_view kDefaultUserAgent = "nimbokit/0.1.5";
inline constexpr std::chrono::milliseconds kDefaultRateLimit{600};
// An error reply's body is the error's message, cut after this many bytes.
inline constexpr size_t kMaxErrorBodyBytes = 4096;

struct APIKey {
  std::string key;
};

// Called after every HTTP exchange with the request that was sent and the
// response (null when sending failed). It runs on the calling thread.
using RequestCompletionCallback =
    std::function<void(const tfsdk::http::Request& request, const tfsdk::http::Response* response)>;

// True for the catalogue paths that are sent without the API key.
bool IsPublicPath(std::string_view path);

// `text` as it is when it has at most `max_bytes` bytes; otherwise its
// beginning, cut on a character boundary, followed by "... (N more bytes of
// M left out)".
std::string ShortenedText(std::string_view text, size_t max_bytes);

// The ID of a new object in a create reply: the member `key` of the reply
// object, as text or a whole number. The service has acted once it answered
// 200, so a reply without a usable ID (no object, the member missing, null,
// empty, "0" or of another kind) is an error that quotes the reply.
tfsdk::Result<std::string> CreatedID(std::string_view body, std::string_view key);

// The error of a create reply whose member `key` names no new object; it
// quotes the reply, cut when long, with its secrets masked.
tfsdk::Error NoNewObject(std::string_view body, std::string_view key);

class Client {
 public:
  tfsdk::http::Client* client = nullptr;  // carries every exchange; never changed
  URL BaseURL;
  std::string UserAgent;
  nimbokit::APIKey APIKey;
  std::chrono::nanoseconds RateLimit{0};  // pause before every request; <= 0 is none

  std::unique_ptr<AccountService> Account;
  std::unique_ptr<APIService> API;
  std::unique_ptr<ApplicationService> Application;
  std::unique_ptr<BackupService> Backup;
  std::unique_ptr<BareMetalServerService> BareMetalServer;
  std::unique_ptr<BlockStorageService> BlockStorage;
  std::unique_ptr<DNSDomainService> DNSDomain;
  std::unique_ptr<DNSRecordService> DNSRecord;
  std::unique_ptr<FirewallGroupService> FirewallGroup;
  std::unique_ptr<FireWallRuleService> FirewallRule;
  std::unique_ptr<ISOService> ISO;
  std::unique_ptr<NetworkService> Network;
  std::unique_ptr<OSService> OS;
  std::unique_ptr<PlanService> Plan;
  std::unique_ptr<RegionService> Region;
  std::unique_ptr<ReservedIPService> ReservedIP;
  std::unique_ptr<ServerService> Server;
  std::unique_ptr<SnapshotService> Snapshot;
  std::unique_ptr<SSHKeyService> SSHKey;
  std::unique_ptr<StartupScriptService> StartupScript;
  std::unique_ptr<UserService> User;

  // The handlers point back at this Client, so it stays where it was made.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Parses `url` as an absolute http(s) URL; on failure returns the error and
  // keeps the current BaseURL.
  tfsdk::Error SetBaseURL(std::string_view url);
  void SetRateLimit(std::chrono::nanoseconds pause) { RateLimit = pause; }
  void SetUserAgent(std::string user_agent) { UserAgent = std::move(user_agent); }
  void OnRequestCompleted(RequestCompletionCallback hook) { onRequestCompleted = std::move(hook); }

  // Builds one request: `path` (a URL reference, may carry a query) resolved
  // against BaseURL; `form`, when given, encoded as the body; headers Api-Key
  // (left out for public paths, compared with `path` exactly as passed),
  // User-Agent, Accept and, for POST, Content-Type. Add query fields with
  // AddQuery afterwards. Fails for a path that does not parse, a bad method,
  // or a key or user agent that cannot travel in a header.
  tfsdk::Result<tfsdk::http::Request> NewRequest(const Context& ctx, std::string_view method,
                                                 std::string_view path,
                                                 const Values* form = nullptr) const;

  // Sleeps RateLimit, sends a copy of `request`, runs the completion hook,
  // then: a transport error is returned; a status other than 200 becomes an
  // error of kind ErrorKind::kFromApi whose message is the body; otherwise, when `decode` is given and
  // the body is not exactly "[]", the body is decoded.
  tfsdk::Error DoWithContext(const Context& ctx, const tfsdk::http::Request& request,
                             const json::Decoder& decode = nullptr) const;

  // As above, decoding into `record` (ordinary or lenient record, list,
  // json::Keyed list); a null `record` means "not decoded".
  template <typename T>
  tfsdk::Error DoWithContext(const Context& ctx, const tfsdk::http::Request& request,
                             T* record) const {
    if (record == nullptr) return DoWithContext(ctx, request, json::Decoder());
    return DoWithContext(ctx, request, json::Into(*record));
  }

 private:
  friend std::unique_ptr<Client> NewClient(tfsdk::http::Client*, std::string);
  Client() = default;

  RequestCompletionCallback onRequestCompleted;  // may be empty
};

// A new Client with the defaults: the given HTTP client (the process-wide
// default when null), BaseURL kDefaultBaseURL, UserAgent kDefaultUserAgent,
// the key, RateLimit kDefaultRateLimit, no completion hook, and one handler
// per service. Cannot fail.
std::unique_ptr<Client> NewClient(tfsdk::http::Client* http_client, std::string api_key);

// Adds query fields to a built request's URL. Fields already in the URL's
// query are kept; the whole query is then written sorted by name.
tfsdk::Error AddQuery(tfsdk::http::Request& request, const Values& fields);

}  // namespace nimbokit
