// The reply of a create whose record is worth keeping: the new object's ID
// by the client's one rule (CreatedID, nimbokit.h), and the reply's other
// members decoded as far as they go, so that a caller knows what the
// service said even before the object is listed. A reply whose other
// members do not decode still gives the ID: the object exists.
//
// Thread safety: as the Client's pipeline.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "nimbokit/nimbokit.h"
#include "nimbokit/operations.h"

namespace nimbokit {

template <typename T>
struct CreateReply {
  std::string id;
  T record{};        // the members other than the ID; zero values where they did not decode
  std::string body;  // the reply as received, for messages
};

// POSTs `form` to `path`; the ID is the reply's member `key`.
template <typename T>
tfsdk::Result<CreateReply<T>> PostCreate(const Client& client, const Context& ctx,
                                         std::string_view path, const Values& form,
                                         std::string_view key) {
  tfsdk::Result<std::string> body = ops::PostForBody(client, ctx, path, form);
  if (!body) return body.error();
  CreateReply<T> out;
  out.body = std::move(*body);
  tfsdk::Result<std::string> id = CreatedID(out.body, key);
  if (!id) return id.error();
  out.id = std::move(*id);

  auto parsed = json::Parse(out.body);
  if (parsed && parsed->is_object()) {
    json::Json rest = json::Json::object();
    for (const auto& [name, value] : parsed->items()) {
      if (!json::EqualFold(name, key)) rest[name] = value;
    }
    T decoded{};
    if (!json::Decode(rest, decoded)) out.record = std::move(decoded);
  }
  return out;
}

// As PostCreate, the record itself with its ID member `id` set to the new ID.
template <typename T>
tfsdk::Result<T> CreateRecord(const Client& client, const Context& ctx, std::string_view path,
                              const Values& form, std::string_view key, std::string T::*id) {
  tfsdk::Result<CreateReply<T>> reply = PostCreate<T>(client, ctx, path, form, key);
  if (!reply) return reply.error();
  T created = std::move(reply->record);
  created.*id = std::move(reply->id);
  return created;
}

// The same for a record named by a number: the new ID must be a positive
// whole number, other text names no object.
template <typename T>
tfsdk::Result<T> CreateRecord(const Client& client, const Context& ctx, std::string_view path,
                              const Values& form, std::string_view key, int64_t T::*id) {
  tfsdk::Result<CreateReply<T>> reply = PostCreate<T>(client, ctx, path, form, key);
  if (!reply) return reply.error();
  T created = std::move(reply->record);
  const std::string& text = reply->id;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), created.*id);
  if (ec != std::errc() || end != text.data() + text.size() || created.*id <= 0) {
    return NoNewObject(reply->body, key);
  }
  return created;
}

}  // namespace nimbokit
