#include "nimbokit/url.h"

#include <curl/curl.h>

#include <memory>

namespace nimbokit {
namespace {

struct HandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

tfsdk::Error ParseError(std::string_view text, std::string_view reason) {
  return tfsdk::Error::New("invalid URL \"" + std::string(text) + "\": " + std::string(reason));
}

// Reads one part; absent parts give "".
std::string GetPart(CURLU* h, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return "";
  std::string value(out);
  curl_free(out);
  return value;
}

// Loads a URL that this class produced earlier, so it always parses.
Handle Load(const std::string& text) {
  Handle h(curl_url());
  if (h) curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0);
  return h;
}

tfsdk::Error CheckScheme(CURLU* h, std::string_view text) {
  const std::string scheme = GetPart(h, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return ParseError(text, "the scheme must be http or https");
  }
  return {};
}

}  // namespace

tfsdk::Result<URL> URL::Parse(std::string_view text) {
  Handle h(curl_url());
  if (!h) return tfsdk::Error::New("out of memory parsing a URL");
  const std::string input(text);
  if (input.find('\0') != std::string::npos) return ParseError(text, "contains a NUL byte");
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
    return ParseError(text, curl_url_strerror(rc));
  }
  if (auto err = CheckScheme(h.get(), text)) return err;
  URL url;
  url.text_ = GetPart(h.get(), CURLUPART_URL);
  return url;
}

tfsdk::Result<URL> URL::ResolveReference(std::string_view reference) const {
  Handle h = Load(text_);
  if (!h) return tfsdk::Error::New("out of memory parsing a URL");
  const std::string input(reference);
  if (input.find('\0') != std::string::npos) return ParseError(reference, "contains a NUL byte");
  // Setting a relative URL on a handle that holds one resolves it.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
    return ParseError(reference, curl_url_strerror(rc));
  }
  if (auto err = CheckScheme(h.get(), reference)) return err;
  URL url;
  url.text_ = GetPart(h.get(), CURLUPART_URL);
  return url;
}

tfsdk::Result<URL> URL::WithRawQuery(std::string_view query) const {
  Handle h = Load(text_);
  if (!h) return tfsdk::Error::New("out of memory parsing a URL");
  const std::string input(query);
  const CURLUcode rc =
      curl_url_set(h.get(), CURLUPART_QUERY, input.empty() ? nullptr : input.c_str(), 0);
  if (rc != CURLUE_OK) return ParseError(query, curl_url_strerror(rc));
  URL url;
  url.text_ = GetPart(h.get(), CURLUPART_URL);
  return url;
}

std::string URL::Scheme() const {
  return GetPart(Load(text_).get(), CURLUPART_SCHEME);
}
std::string URL::Host() const {
  return GetPart(Load(text_).get(), CURLUPART_HOST);
}
std::string URL::Path() const {
  return GetPart(Load(text_).get(), CURLUPART_PATH);
}
std::string URL::RawQuery() const {
  return GetPart(Load(text_).get(), CURLUPART_QUERY);
}

}  // namespace nimbokit
