// The request and reply values that every simulated path works with, so that
// route handlers never see the HTTP library.
//
// Thread safety: plain values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/form.h"

namespace nimbosim {

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded path, without the query
  FormFields query;
  FormFields form;  // only for URL-encoded bodies
  // Header names and values as received, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a query field, or nullptr when it is absent.
  const std::string* Query(std::string_view name) const;
  // The first value of a form field, or nullptr when it is absent.
  const std::string* Form(std::string_view name) const;
  // The first value of a header, matched ignoring case, or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";

  static Reply Json(const nlohmann::json& value);
  // A JSON object keyed by ID; an empty collection is the body "[]", as the
  // service writes it.
  static Reply KeyedList(const nlohmann::json& object);
  // A plain-text reply (errors, "ok").
  static Reply Text(int status, std::string body);
};

// True when the names are equal ignoring ASCII case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace nimbosim
