// The request shapes that service operations are built from: a change (POST,
// reply not decoded), a creation or query by POST (reply decoded), a single
// record by GET and a listing by GET (keyed object or array).
//
// Thread safety: as the Client's pipeline; any number of calls at once.
#pragma once

#include <string_view>
#include <vector>

#include "nimbokit/nimbokit.h"

namespace nimbokit::ops {

// POST `form` to `path`; the reply is not decoded.
inline tfsdk::Error Change(const Client& client, const Context& ctx, std::string_view path,
                           const Values& form) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "POST", path, &form);
  if (!request) return request.error();
  return client.DoWithContext(ctx, *request, json::Decoder());
}

// POST `form` to `path` and decode the reply into a fresh T.
template <typename T>
tfsdk::Result<T> Post(const Client& client, const Context& ctx, std::string_view path,
                      const Values& form) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "POST", path, &form);
  if (!request) return request.error();
  T out{};
  if (auto err = client.DoWithContext(ctx, *request, &out)) return err;
  return out;
}

// POST `form` to `path`; the 200 reply's body as it came ("[]" included).
inline tfsdk::Result<std::string> PostForBody(const Client& client, const Context& ctx,
                                              std::string_view path, const Values& form) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "POST", path, &form);
  if (!request) return request.error();
  std::string body = "[]";  // the one 200 reply the pipeline does not hand over
  auto keep = [&body](std::string_view reply) {
    body = std::string(reply);
    return tfsdk::Error();
  };
  if (auto err = client.DoWithContext(ctx, *request, json::Decoder(keep))) return err;
  return body;
}

// POST `form` to `path`, a creation whose reply names the new object by the
// member `key`: the new object's ID (see CreatedID).
inline tfsdk::Result<std::string> Create(const Client& client, const Context& ctx,
                                         std::string_view path, const Values& form,
                                         std::string_view key) {
  tfsdk::Result<std::string> body = PostForBody(client, ctx, path, form);
  if (!body) return body.error();
  return CreatedID(*body, key);
}

// GET `path` with `query` added to the URL and decode the reply into a
// fresh T (a record, a std::vector for an array, json::Keyed for an object
// keyed by ID).
template <typename T>
tfsdk::Result<T> Get(const Client& client, const Context& ctx, std::string_view path,
                     const Values& query = {}) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "GET", path);
  if (!request) return request.error();
  if (!query.empty()) {
    if (auto err = AddQuery(*request, query)) return err;
  }
  T out{};
  if (auto err = client.DoWithContext(ctx, *request, &out)) return err;
  return out;
}

// GET a listing whose reply maps IDs to records; the records in the reply's
// order, decoded straight into the list (json::DecodeKeyedValuesText).
template <typename T>
tfsdk::Result<std::vector<T>> GetKeyedList(const Client& client, const Context& ctx,
                                           std::string_view path, const Values& query = {}) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "GET", path);
  if (!request) return request.error();
  if (!query.empty()) {
    if (auto err = AddQuery(*request, query)) return err;
  }
  std::vector<T> out;
  auto decode = [&out](std::string_view body) { return json::DecodeKeyedValuesText(body, out); };
  if (auto err = client.DoWithContext(ctx, *request, json::Decoder(decode))) return err;
  return out;
}

// GetKeyedList's records that keep(record) accepts, in the same order; the
// others are dropped while the reply is decoded
// (json::DecodeKeyedValuesTextKept).
template <typename T, typename Keep>
tfsdk::Result<std::vector<T>> GetKeyedListKept(const Client& client, const Context& ctx,
                                               std::string_view path, Keep keep,
                                               const Values& query = {}) {
  tfsdk::Result<tfsdk::http::Request> request = client.NewRequest(ctx, "GET", path);
  if (!request) return request.error();
  if (!query.empty()) {
    if (auto err = AddQuery(*request, query)) return err;
  }
  std::vector<T> out;
  auto decode = [&out, &keep](std::string_view body) {
    return json::DecodeKeyedValuesTextKept(body, out, keep);
  };
  if (auto err = client.DoWithContext(ctx, *request, json::Decoder(decode))) return err;
  return out;
}

}  // namespace nimbokit::ops
