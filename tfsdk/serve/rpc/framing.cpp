/*
 * Converts between messages and the length-prefixed bytes of a stream, and escapes status text. On
 * the receiving side, Append collects bytes in whatever pieces they arrive and queues each
 * completed message, which Next hands out in arrival order.
 */
#include "tfsdk/serve/rpc/framing.h"

#include <cstdint>

namespace tfsdk::serve::rpc {
namespace {

constexpr size_t kHeaderBytes = 5;

// Skips the flag at p[0], so p must hold five bytes: 00 00 00 01 02 gives 258. Going through
// unsigned char keeps bytes from 0x80 up from sign-extending.
size_t LengthAt(const char* p) {
  auto byte = [p](int i) { return static_cast<size_t>(static_cast<unsigned char>(p[i])); };
  return byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
}

}  // namespace

void AppendFrame(std::string* out, std::string_view message) {
  const auto len = static_cast<uint32_t>(message.size());
  const char header[kHeaderBytes] = {0, static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                                     static_cast<char>(len >> 8), static_cast<char>(len)};
  out->reserve(out->size() + kHeaderBytes + message.size());
  out->append(header, kHeaderBytes);
  out->append(message);
}

void MessageReader::Append(const char* data, size_t len) {
  if (!failure_.ok()) return;
  buffer_.append(data, len);
  while (buffer_.size() >= kHeaderBytes) {
    if (buffer_[0] != 0) {
      failure_ = {Code::kInternal, "compressed messages are not accepted"};
      break;
    }
    const size_t size = LengthAt(buffer_.data());
    // Checked on the header alone, before any memory is reserved for the announced size.
    if (size > max_) {
      failure_ = {Code::kResourceExhausted, "received message larger than max (" +
                                                std::to_string(size) + " vs. " +
                                                std::to_string(max_) + ")"};
      break;
    }
    if (buffer_.size() < kHeaderBytes + size) {
      buffer_.reserve(kHeaderBytes + size);
      return;
    }
    if (buffer_.size() == kHeaderBytes + size) {
      // The usual case: the bytes held are exactly one message.
      buffer_.erase(0, kHeaderBytes);
      messages_.push_back(std::move(buffer_));
      // A moved-from string has unspecified contents; clearing it keeps partial() correct.
      buffer_.clear();
      return;
    }
    messages_.push_back(buffer_.substr(kHeaderBytes, size));
    buffer_.erase(0, kHeaderBytes + size);
  }
  // Messages completed before the failure stay queued for Next; only the unparsed bytes are
  // dropped.
  if (!failure_.ok()) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

bool MessageReader::Next(std::string* out) {
  if (messages_.empty()) return false;
  *out = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so the shift below yields an index from 0 to 15: byte 0xE2 becomes "%E2".
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7e && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xf]);
    }
  }
  return out;
}

}  // namespace tfsdk::serve::rpc
