// Texts that an update cannot empty in place (SSH key, startup script and
// user resources), and secrets kept out of the messages that quote a reply.
//
// Thread safety: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "nimbo/resource_support.h"

namespace nimbo {

// The updates of these objects leave empty texts out (the service then
// keeps what it has), so emptying one in place could never be carried out:
// the first of `names` that the update empties, or nullptr. Only the update
// can tell (a replacement is planned as an update first), so it is checked
// there, before any request, and not at plan time.
const char* emptiedInPlace(const ResourceData& d, std::initializer_list<const char*> names);

// The message for `name` emptied in place.
std::string cannotEmptyInPlace(const std::string& name);

// The same failure (its kind kept) with every occurrence of each non-empty
// secret in its message and detail replaced by "****", for errors that
// carry a service's reply.
Error withoutSecrets(const Error& err, const std::vector<std::string>& secrets);

}  // namespace nimbo
