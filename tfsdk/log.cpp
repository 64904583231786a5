/*
 * Cleans each line to valid UTF-8, then gives it to the replaceable sink or, without one, to a
 * file descriptor.
 */
#include "tfsdk/log.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "tfsdk/utf8.h"

namespace tfsdk {
namespace {

std::mutex sink_mu;
LogSink sink;
std::atomic<int> log_fd{2};

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Log(std::string_view line) {
  // The host reads these lines as text: invalid UTF-8 never reaches it.
  std::string text = ToValidUTF8(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // Held during the sink call too: a sink must not call Log or SetLogSink.
  std::lock_guard<std::mutex> lock(sink_mu);
  if (sink) {
    sink(text);
  } else {
    WriteAll(log_fd.load(), text);
  }
}

LogSink SetLogSink(LogSink next) {
  std::lock_guard<std::mutex> lock(sink_mu);
  LogSink previous = std::move(sink);
  sink = std::move(next);
  return previous;
}

void SetLogFd(int fd) { log_fd.store(fd); }

}  // namespace tfsdk
