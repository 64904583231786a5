#include "tfsdk/openssl_config.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <atomic>
#include <mutex>

namespace tfsdk {
namespace {

std::once_flag started;
std::atomic<bool> skipped{false};
std::once_flag loaded;

}  // namespace

void StartOpenSslWithoutConfig() {
  std::call_once(started, [] {
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1) skipped = true;
  });
}

void LoadOpenSslConfig() {
  if (!skipped) return;
  std::call_once(loaded, [] {
    // The same file, section and leniency as OpenSSL's own start: the
    // default file (or OPENSSL_CONF), its "openssl_conf" section, errors
    // ignored.
    CONF_modules_load_file(nullptr, nullptr,
                           CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                               CONF_MFLAGS_IGNORE_RETURN_CODES);
    ERR_clear_error();
  });
}

}  // namespace tfsdk
