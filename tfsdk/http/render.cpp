/*
 * Builds HTTP/1.1 message text for the log from a request or a response, and separately re-indents
 * the lines of a text that are JSON on their own. RenderRequest splits the URL with libcurl's
 * parser and can therefore fail, while RenderResponse only joins what it is given. Both pass each
 * header through AppendHeaderLine, which keeps it on one line. The API-key request header is the
 * only value masked here: query strings, bodies and response headers come out unmasked, so other
 * secrets are left to the caller.
 */
#include "tfsdk/http/render.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tfsdk/http/internal.h"
#include "tfsdk/quote.h"

namespace tfsdk::http::internal {
namespace {

constexpr std::string_view kMask = "****";

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One URL part, or "" when the URL has none (no explicit port, no query).
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // An absent part is reported as an error code, and with no flags set the scheme's default port
  // is not filled in.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// A header line that cannot break the rendering into extra lines.
void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  std::string line = CanonicalHeaderKey(name) + ": " + std::string(TrimHeaderValue(value));
  // A value "a\r\nb" comes out as "a  b", with two spaces.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  out += line;
  out += "\r\n";
}

// Re-indents a valid JSON text the way a pretty-printer with a one-space
// indent does, copying every token byte for byte. Whitespace around the text
// is dropped before it and kept after it.
std::string Reindent(std::string_view json) {
  // For a line cut from CRLF text the trailing part holds the '\r', which is put back at the end.
  size_t end = json.find_last_not_of(" \t\r\n") + 1;
  std::string_view trailing = json.substr(end);
  json = json.substr(0, end);

  std::string out;
  // Valid JSON keeps this at zero or above; a negative depth would become a huge count in the
  // size_t cast.
  int depth = 0;
  // just_opened delays the line break after a bracket until the next token shows whether the
  // container is empty. So [1,{}] becomes four lines: "[", " 1,", " {}" and "]".
  bool in_string = false, escaped = false, just_opened = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth), ' ');
  };
  for (char c : json) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (just_opened) {
      just_opened = false;
      if (c == '}' || c == ']') {  // an empty container stays "{}" / "[]"
        --depth;
        out += c;
        continue;
      }
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        just_opened = true;
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket aligns with the line that opened
        // it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '"':
        in_string = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  out += trailing;
  return out;
}

}  // namespace

Result<std::string> RenderRequest(const Request& request) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return Error::New("out of memory parsing the URL");
  // With no flags, a URL without a scheme, such as "host/path", is refused.
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0);
  if (code != CURLUE_OK) {
    return Error::New("parse " + tfsdk::Quote(request.url) + ": " + curl_url_strerror(code));
  }
  std::string host = UrlPart(url.get(), CURLUPART_HOST);
  std::string port = UrlPart(url.get(), CURLUPART_PORT);
  std::string target = UrlPart(url.get(), CURLUPART_PATH);
  std::string query = UrlPart(url.get(), CURLUPART_QUERY);
  if (target.empty()) target = "/";
  if (!query.empty()) target += "?" + query;

  std::string out = request.method + " " + target + " HTTP/1.1\r\n";
  AppendHeaderLine(out, "Host", port.empty() ? host : host + ":" + port);
  for (const Header& header : request.headers.all()) {
    if (IsDerivedHeader(header.name)) continue;
    // The name is compared without regard to case, so "api-key" is masked too.
    AppendHeaderLine(out, header.name,
                     EqualIgnoringAsciiCase(header.name, "API-key") ? kMask : header.value);
  }
  // A POST always declares its length, an empty one included.
  if (request.has_body || request.method == "POST") {
    AppendHeaderLine(out, "Content-Length",
                     std::to_string(request.has_body ? request.body.size() : 0));
  }
  out += "\r\n";
  if (request.has_body) out += request.body;
  return out;
}

std::string RenderResponse(const Response& response) {
  std::string out = response.proto + " " + response.status_text + "\r\n";
  for (const Header& header : response.headers.all()) {
    AppendHeaderLine(out, header.name, header.value);
  }
  out += "\r\n";
  out += response.body;
  return out;
}

std::string IndentJsonLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty line is not valid JSON and stays empty; a final '\r' counts as whitespace and does
    // not spoil the match.
    if (nlohmann::json::accept(line.begin(), line.end())) {
      out += Reindent(line);
    } else {
      out += line;
    }
    // Leaving before the '\n' is added keeps the number of line ends equal to the input's.
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace tfsdk::http::internal
