/*
 * Matches the cookie exactly, testing for null before the comparison reads it.
 */
#include "tfsdk/serve/cookie.h"

namespace tfsdk::serve {

bool CookieValid(const char* value) {
  return value != nullptr && value == kMagicCookieValue;
}

}  // namespace tfsdk::serve
