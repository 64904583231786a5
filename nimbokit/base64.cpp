#include "nimbokit/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace nimbokit {

std::string Base64Encode(std::string_view data) {
  if (data.empty()) return {};
  // Four output characters per started group of three bytes, plus the NUL
  // that EVP_EncodeBlock writes. EVP_EncodeBlock takes an int length, so
  // large inputs are encoded in whole groups of three bytes.
  constexpr size_t kChunk = 3 * (1u << 20);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::string buffer((std::min(kChunk, data.size()) + 2) / 3 * 4 + 1, '\0');
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const std::string_view part = data.substr(at, kChunk);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                                  reinterpret_cast<const unsigned char*>(part.data()),
                                  static_cast<int>(part.size()));
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace nimbokit
