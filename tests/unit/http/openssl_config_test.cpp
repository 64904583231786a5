// A process whose OpenSSL started without the machine's configuration file
// (the plug-in server starts it so) reads the file when libcurl starts, so
// the API's HTTPS honours it. Its own executable: OpenSSL starts once per
// process.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tfsdk/http/http.h"
#include "tfsdk/openssl_config.h"

namespace {

// What the machine's policy asks of every new TLS context.
constexpr char kConfig[] =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_sect\n"
    "[ssl_sect]\n"
    "system_default = system_default_sect\n"
    "[system_default_sect]\n"
    "MinProtocol = TLSv1.3\n";

long MinProtocolOfNewContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return -1;
  const long version = SSL_CTX_get_min_proto_version(ctx);
  SSL_CTX_free(ctx);
  return version;
}

TEST(OpenSslConfig, ReadWhenLibcurlStarts) {
  char path[] = "/tmp/tfsdk-openssl-cnf-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kConfig, sizeof kConfig - 1), static_cast<ssize_t>(sizeof kConfig - 1));
  ::close(fd);
  ::setenv("OPENSSL_CONF", path, 1);

  tfsdk::StartOpenSslWithoutConfig();
  EXPECT_NE(MinProtocolOfNewContext(), TLS1_3_VERSION);

  // The first request starts libcurl; only that matters here, not the
  // request (nothing listens on the port).
  tfsdk::http::Request request;
  request.method = "GET";
  request.url = "http://127.0.0.1:1/";
  (void)tfsdk::http::NewCurlTransport()->RoundTrip(request);
  EXPECT_EQ(MinProtocolOfNewContext(), TLS1_3_VERSION);
  ::unlink(path);
}

}  // namespace
