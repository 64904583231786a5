/*
 * Builds and sends the client's HTTP requests and turns each reply into a decoded result or an
 * error. NewRequest resolves a path against BaseURL, checks the header values and encodes the
 * form; AddQuery can then extend the URL; DoWithContext pauses for RateLimit, sends a copy and
 * hands the body of a 200 reply to the decoder. NewClient ties the service handlers to one Client,
 * so they share its settings. CreatedID takes a new object's ID from a create reply, and its
 * failure message quotes that reply with secrets masked before it is shortened.
 */
#include "nimbokit/nimbokit.h"

#include <nlohmann/json.hpp>

#include <array>

#include "tfsdk/stop.h"

namespace nimbokit {
namespace {

// Keep the count equal to the number of entries: a larger count would leave empty views at the
// end, and IsPublicPath would then match an empty path.
constexpr std::array<std::string_view, 12> kPublicPaths = {
    "/v1/regions/availability",
    "/v1/app/list",
    "/v1/os/list",
    "/v1/plans/list",
    "/v1/plans/list_baremetal",
    "/v1/plans/list_vc2",
    "/v1/plans/list_vc2z",
    "/v1/plans/list_vdc2",
    "/v1/regions/list",
    "/v1/regions/availability_vc2",
    "/v1/regions/availability_vdc2",
    "/v1/regions/availability_baremetal",
};

// A method is an HTTP token.
bool ValidMethod(std::string_view method) {
  // The loop below would accept an empty method, so it is refused here.
  if (method.empty()) return false;
  for (char c : method) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A header value must not end the header line early.
bool ValidHeaderValue(std::string_view value) {
  for (char ch : value) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed and would be
    // refused as a control character.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The path of a request's URL, for messages (never the query: it may hold
// user data).
std::string RequestPath(const std::string& url) {
  // A URL that does not parse gives an empty path, so the message then names the method alone.
  tfsdk::Result<URL> parsed = URL::Parse(url);
  return parsed ? parsed->Path() : std::string();
}

// Replaces the text of every secret field (passwords, a new user's API key);
// true when there was one.
bool MaskSecrets(nlohmann::json& node) {
  bool masked = false;
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      // Only string values are masked; an object or array under one of these keys is searched like
      // any other.
      if (value.is_string() &&
          (key == "password" || key == "default_password" || key == "api_key")) {
        value = "****";
        masked = true;
      } else {
        // The recursive call stands first on purpose: with `masked || MaskSecrets(value)`, one hit
        // would short-circuit the search and leave later secrets readable.
        masked = MaskSecrets(value) || masked;
      }
    }
  } else if (node.is_array()) {
    for (auto& element : node) masked = MaskSecrets(element) || masked;
  }
  return masked;
}

// A reply as a message may quote it: a create reply can carry the new
// server's password or the new user's API key, which never go into a message.
std::string QuotableReply(std::string_view body, nlohmann::json reply) {
  // `reply` is taken by value, so masking changes only this copy. A body with nothing masked is
  // quoted byte for byte; only a masked one is written anew, in compact form.
  if (reply.is_discarded() || !MaskSecrets(reply)) return std::string(body);
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ShortenedText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
  // back, so no character is split: "aé" (3 bytes) with a limit of 2 gives "a... (2 more bytes of
  // 3 left out)". The limit covers the kept text, not the added note.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) +
         " more bytes of " + std::to_string(text.size()) + " left out)";
}

tfsdk::Result<std::string> CreatedID(std::string_view body, std::string_view key) {
  // Parsing with exceptions off turns malformed text into a discarded value, which is no object;
  // the ID then stays empty and ends in NoNewObject.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  std::string id;
  if (reply.is_object()) {
    auto member = reply.find(key);
    if (member != reply.end() && member->is_string()) {
      id = member->get<std::string>();
    } else if (member != reply.end() && member->is_number_integer()) {
      // An integer ID becomes its decimal text, 1234 giving "1234". A fraction, boolean or null
      // leaves the ID empty.
      id = member->dump();
    }
  }
  if (id.empty() || id == "0") return NoNewObject(body, key);
  return id;
}

tfsdk::Error NoNewObject(std::string_view body, std::string_view key) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  // Masking comes before shortening, since a body cut at 512 bytes would no longer parse and its
  // secrets could not be found.
  return tfsdk::Error::New("the reply names no new object (no usable \"" + std::string(key) +
                           "\"): " + ShortenedText(QuotableReply(body, reply), 512));
}

bool IsPublicPath(std::string_view path) {
  for (std::string_view p : kPublicPaths) {
    if (p == path) return true;
  }
  return false;
}

Client::~Client() = default;

std::unique_ptr<Client> NewClient(tfsdk::http::Client* http_client, std::string api_key) {
  std::unique_ptr<Client> c(new Client());
  // Only the pointer is kept, so a caller's HTTP client must outlive the returned Client.
  c->client = http_client != nullptr ? http_client : &tfsdk::http::DefaultClient();
  c->BaseURL = URL::Parse(kDefaultBaseURL).value();
  c->UserAgent = std::string(kDefaultUserAgent);
  c->APIKey.key = std::move(api_key);
  c->RateLimit = kDefaultRateLimit;

  // Handlers such as NetworkServiceHandler keep this raw pointer. Moving the unique_ptr is fine
  // because the Client stays at its address.
  Client* self = c.get();
  c->Account = std::make_unique<AccountServiceHandler>(self);
  c->API = std::make_unique<APIServiceHandler>(self);
  c->Application = std::make_unique<ApplicationServiceHandler>(self);
  c->Backup = std::make_unique<BackupServiceHandler>(self);
  c->BareMetalServer = std::make_unique<BareMetalServerServiceHandler>(self);
  c->BlockStorage = std::make_unique<BlockStorageServiceHandler>(self);
  c->DNSDomain = std::make_unique<DNSDomainServiceHandler>(self);
  c->DNSRecord = std::make_unique<DNSRecordsServiceHandler>(self);
  c->FirewallGroup = std::make_unique<FireWallGroupServiceHandler>(self);
  c->FirewallRule = std::make_unique<FireWallRuleServiceHandler>(self);
  c->ISO = std::make_unique<ISOServiceHandler>(self);
  c->Network = std::make_unique<NetworkServiceHandler>(self);
  c->OS = std::make_unique<OSServiceHandler>(self);
  c->Plan = std::make_unique<PlanServiceHandler>(self);
  c->Region = std::make_unique<RegionServiceHandler>(self);
  c->ReservedIP = std::make_unique<ReservedIPServiceHandler>(self);
  c->Server = std::make_unique<ServerServiceHandler>(self);
  c->Snapshot = std::make_unique<SnapshotServiceHandler>(self);
  c->SSHKey = std::make_unique<SSHKeyServiceHandler>(self);
  c->StartupScript = std::make_unique<StartupScriptServiceHandler>(self);
  c->User = std::make_unique<UserServiceHandler>(self);
  return c;
}

tfsdk::Error Client::SetBaseURL(std::string_view url) {
  tfsdk::Result<URL> parsed = URL::Parse(url);
  if (!parsed) return parsed.error();
  // Reached only after a successful parse, so a bad URL leaves the old base in place. NewRequest
  // reads BaseURL without a lock; set it before requests run concurrently.
  BaseURL = std::move(*parsed);
  return {};
}

tfsdk::Result<tfsdk::http::Request> Client::NewRequest(const Context& /*ctx*/,
                                                       std::string_view method,
                                                       std::string_view path,
                                                       const Values* form) const {
  tfsdk::Result<URL> url = BaseURL.ResolveReference(path);
  if (!url) return url.error();
  if (!ValidMethod(method)) {
    return tfsdk::Error::New("invalid method \"" + std::string(method) + "\"");
  }
  // The key itself never goes into a message.
  if (!ValidHeaderValue(APIKey.key)) {
    return tfsdk::Error::New("invalid API key: it contains control characters");
  }
  if (!ValidHeaderValue(UserAgent)) {
    return tfsdk::Error::New("invalid User-Agent: it contains control characters");
  }

  tfsdk::http::Request request;
  request.method = std::string(method);
  request.url = url->String();
  if (form != nullptr) {
    // A null form means no body, while an empty form still marks the request as having one.
    request.has_body = true;
    request.body = form->Encode();
  }
  request.headers.Add(tfsdk::http::CanonicalHeaderKey("API-key"), APIKey.key);
  // The path is compared as passed in, before resolution, so "/v1/os/list?x=1" does not count as
  // public and keeps the key.
  if (IsPublicPath(path)) request.headers.Del("API-key");
  request.headers.Add("User-Agent", UserAgent);
  request.headers.Add("Accept", "application/json");
  // This depends on the method alone: a POST without a form carries the header too.
  if (method == "POST") request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  return request;
}

tfsdk::Error Client::DoWithContext(const Context& ctx, const tfsdk::http::Request& request,
                                   const json::Decoder& decode) const {
  // The pause is this call's own: concurrent calls sleep side by side.
  if (!tfsdk::SleepUnlessStopped(RateLimit, ctx.stop)) {
    // A stop during the pause returns before anything is sent, and the hook is not called.
    return tfsdk::Interrupted("the request " + request.method + " " + RequestPath(request.url));
  }

  // The copy is what goes out (and what the hook sees); the caller's request
  // stays as it was.
  const tfsdk::http::Request sent = request;
  tfsdk::Result<tfsdk::http::Response> response = client->Do(sent);
  // The hook runs before the status check, so it sees replies other than 200 as well, and null
  // when sending failed. The response is local to this call; the hook must not keep the pointer.
  if (onRequestCompleted) onRequestCompleted(sent, response.ok() ? &response.value() : nullptr);
  if (!response.ok()) return response.error();

  const tfsdk::http::Response& reply = response.value();
  // Any other status is an error, 201 and 204 included.
  if (reply.status != 200) {
    return tfsdk::Error::FromApi(ShortenedText(reply.body, kMaxErrorBodyBytes));
  }
  // The service answers "[]" where it means an empty object.
  if (decode && reply.body != "[]") return decode(reply.body);
  // With no decoder, or a body of exactly "[]", the call succeeds and whatever the decoder would
  // fill stays untouched.
  return {};
}

tfsdk::Error AddQuery(tfsdk::http::Request& request, const Values& fields) {
  tfsdk::Result<URL> url = URL::Parse(request.url);
  if (!url) return url.error();
  Values query = ParseQuery(url->RawQuery());
  for (const auto& [name, values] : fields.fields()) {
    // Values are added to those already in the URL, not put in their place: "a=1" with a field a=2
    // carries both.
    for (const std::string& value : values) query.Add(name, value);
  }
  tfsdk::Result<URL> updated = url->WithRawQuery(query.Encode());
  if (!updated) return updated.error();
  // The URL is assigned only after every step succeeded, so an error leaves the request unchanged.
  request.url = updated->String();
  return {};
}

}  // namespace nimbokit
