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

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// libcurl lets a stray "%" through; a URL does not allow one. Every "%"
// outside the query must start an escape of two hexadecimal digits. The
// query is left alone, as query readers skip malformed pairs anyway.
tfsdk::Error CheckEscapes(std::string_view text) {
  const size_t hash = text.find('#');
  const std::string_view before_fragment = text.substr(0, hash);
  const size_t question = before_fragment.find('?');
  auto check = [&](std::string_view part) -> tfsdk::Error {
    for (size_t i = part.find('%'); i != std::string_view::npos; i = part.find('%', i + 1)) {
      if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
        return ParseError(text, "invalid escape " + std::string(part.substr(i, 3)));
      }
    }
    return {};
  };
  if (auto err = check(before_fragment.substr(0, question))) return err;
  if (hash != std::string_view::npos) return check(text.substr(hash + 1));
  return {};
}

// A reference without a scheme cannot have a colon in its first segment
// (":x" or "1a:b"); libcurl would take such text as a relative path.
tfsdk::Error CheckFirstSegment(std::string_view reference) {
  const size_t end = reference.find_first_of("/?#");
  const std::string_view first = reference.substr(0, end);
  const size_t colon = first.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view scheme = first.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool valid = !scheme.empty() && alpha(scheme.front());
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') valid = false;
  }
  if (!valid) return ParseError(reference, "missing scheme, or a colon in the first path segment");
  return {};
}

tfsdk::Error CheckScheme(CURLU* h, std::string_view text) {
  const std::string scheme = GetPart(h, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return ParseError(text, "the scheme must be http or https");
  }
  return {};
}

// A plain absolute path: "/" then letters, digits, "-", "_" and "/", not
// "//" at the start (that would name a host). Such a reference resolves to
// the base's scheme and authority followed by the reference itself, with
// nothing to remove or escape.
bool PlainAbsolutePath(std::string_view reference) {
  if (reference.empty() || reference[0] != '/' || reference.starts_with("//")) return false;
  for (char c : reference) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '/';
    if (!plain) return false;
  }
  return true;
}

// "scheme://authority" of a URL this class produced, or "" when it has none.
std::string_view Origin(std::string_view text) {
  const size_t authority = text.find("://");
  if (authority == std::string_view::npos) return {};
  return text.substr(0, text.find_first_of("/?#", authority + 3));
}

}  // namespace

tfsdk::Result<URL> URL::Parse(std::string_view text) {
  Handle h(curl_url());
  if (!h) return tfsdk::Error::New("out of memory parsing a URL");
  const std::string input(text);
  if (input.find('\0') != std::string::npos) return ParseError(text, "contains a NUL byte");
  if (auto err = CheckEscapes(text)) return err;
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
    return ParseError(text, curl_url_strerror(rc));
  }
  if (auto err = CheckScheme(h.get(), text)) return err;
  URL url;
  url.text_ = GetPart(h.get(), CURLUPART_URL);
  return url;
}

tfsdk::Result<URL> URL::ResolveReference(std::string_view reference) const {
  // The client's own paths are plain, and resolving them needs no parser.
  if (const std::string_view origin = Origin(text_);
      !origin.empty() && PlainAbsolutePath(reference)) {
    URL url;
    url.text_ = std::string(origin).append(reference);
    return url;
  }
  Handle h = Load(text_);
  if (!h) return tfsdk::Error::New("out of memory parsing a URL");
  const std::string input(reference);
  if (input.find('\0') != std::string::npos) return ParseError(reference, "contains a NUL byte");
  if (auto err = CheckEscapes(reference)) return err;
  if (auto err = CheckFirstSegment(reference)) return err;
  if (input.empty() || input.front() == '#') {
    // A reference of no path and no query keeps the base's path and query
    // and takes only its own fragment (none for the empty reference).
    const char* fragment = input.size() > 1 ? input.c_str() + 1 : nullptr;
    if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_FRAGMENT, fragment, 0); rc != CURLUE_OK) {
      return ParseError(reference, curl_url_strerror(rc));
    }
  } else if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, input.c_str(), 0);
             rc != CURLUE_OK) {
    // Setting a relative URL on a handle that holds one resolves it.
    return ParseError(reference, curl_url_strerror(rc));
  }
  if (auto err = CheckScheme(h.get(), reference)) return err;
  URL url;
  url.text_ = GetPart(h.get(), CURLUPART_URL);
  return url;
}

tfsdk::Result<URL> URL::WithRawQuery(std::string_view query) const {
  // The text is put together here rather than set as a part: libcurl
  // rewrites the escapes of a query part it is given (in lower case), and
  // the query must go out exactly as it was encoded.
  if (query.find_first_of(std::string_view("#\0", 2)) != std::string_view::npos) {
    return ParseError(query, "a query cannot hold \"#\" or a NUL byte");
  }
  const size_t end = text_.find_first_of("?#");
  const size_t hash = text_.find('#');
  std::string text = text_.substr(0, end);
  if (!query.empty()) text.append("?").append(query);
  if (hash != std::string::npos) text += text_.substr(hash);
  return Parse(text);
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
