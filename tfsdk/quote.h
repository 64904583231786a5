// Text forms shared by messages across the framework and the provider.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "tfsdk/result.h"

namespace tfsdk {

// The string as a double-quoted literal: quotes and backslashes escaped,
// \a \b \f \n \r \t \v for those controls, other non-printable characters
// as \x.., \u.... or \U........, bytes that are not valid UTF-8 as \x..;
// printable UTF-8 stays as it is. This is the "%q" form of messages.
std::string Quote(std::string_view s);

// The structural text form of an error, for messages that print "%#v" of a
// failure: Error{message: "<the message, quoted>"}.
std::string ErrorStructText(const Error& err);

}  // namespace tfsdk
