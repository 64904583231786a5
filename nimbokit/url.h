// A parsed absolute URL (http or https) and reference resolution against it.
//
// Thread safety: an immutable value; const methods may run concurrently.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/result.h"

namespace nimbokit {

class URL {
 public:
  URL() = default;  // empty; String() is ""
  // Parses an absolute URL. Only the http and https schemes are accepted:
  // the client speaks HTTP and nothing else. A "%" outside the query must
  // start an escape of two hexadecimal digits.
  static tfsdk::Result<URL> Parse(std::string_view text);

  // Resolves a URL reference (such as "/v1/plans/list" or "/x?y=1") against
  // this URL by the rules of URI reference resolution. A reference that
  // starts with "/" replaces the whole path and query; the empty reference
  // and a bare "#fragment" keep both. A reference that does not parse (a
  // "%" without two hexadecimal digits outside the query, a colon in the
  // first segment of a reference without a scheme, control characters)
  // is an error.
  tfsdk::Result<URL> ResolveReference(std::string_view reference) const;

  // This URL with its query replaced (already encoded; empty removes it).
  tfsdk::Result<URL> WithRawQuery(std::string_view query) const;

  // The normalised text, e.g. "https://api.nimbo.example/".
  const std::string& String() const { return text_; }
  std::string Scheme() const;
  std::string Host() const;
  std::string Path() const;
  std::string RawQuery() const;

  bool operator==(const URL&) const = default;

 private:
  std::string text_;
};

}  // namespace nimbokit
