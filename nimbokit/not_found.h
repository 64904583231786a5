// "No such object" from the service. It refuses an ID it does not know with
// a plain-text reply whose wording differs by area ("Invalid server",
// "Invalid domain", "not found"); the operations that read one object mark
// such a refusal as ErrorKind::kNotFound, so that callers test the kind. The
// message stays as the service wrote it.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>
#include <utility>

#include "tfsdk/result.h"

namespace nimbokit {

enum class Wording { kStartsWith, kContains };

// `err` as kNotFound when it is the service's refusal and its text starts
// with / contains `words`; else unchanged.
inline tfsdk::Error MarkNotFound(tfsdk::Error err, std::string_view words, Wording wording) {
  if (!err.Is(tfsdk::ErrorKind::kFromApi)) return err;
  const std::string& text = err.message();
  const bool says = wording == Wording::kStartsWith ? text.starts_with(words)
                                                    : text.find(words) != std::string::npos;
  return says ? tfsdk::Error::NotFound(text) : err;
}

template <typename T>
tfsdk::Result<T> MarkNotFound(tfsdk::Result<T> result, std::string_view words, Wording wording) {
  if (result.ok()) return result;
  return MarkNotFound(result.error(), words, wording);
}

}  // namespace nimbokit
