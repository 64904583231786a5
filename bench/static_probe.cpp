// nimbo-static-probe: checks name resolution in a fully static executable
// linked exactly like the shipped provider.
//
//   nimbo-static-probe NAME... [--fetch URL]
//
// Resolves every NAME with getaddrinfo (the call libcurl makes) and prints
// its addresses; with --fetch, also fetches URL through libcurl, restricted
// to http and https as the provider's transport is. Exits 1 if any step fails.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Resolve(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name, "443", &hints, &found);
  if (rc != 0) {
    std::printf("resolve %s: FAILED (%s)\n", name, gai_strerror(rc));
    return false;
  }
  std::string addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    inet_ntop(a->ai_family, raw, text, sizeof text);
    if (addresses.find(text) == std::string::npos) addresses += std::string(" ") + text;
  }
  freeaddrinfo(found);
  std::printf("resolve %s:%s\n", name, addresses.c_str());
  return true;
}

size_t Discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

bool Fetch(const char* url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    std::printf("fetch %s: FAILED (%s)\n", url, curl_easy_strerror(rc));
    return false;
  }
  std::printf("fetch %s: HTTP %ld\n", url, status);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fetch") == 0 && i + 1 < argc) {
      ok = Fetch(argv[++i]) && ok;
    } else {
      ok = Resolve(argv[i]) && ok;
    }
  }
  curl_global_cleanup();
  return ok ? 0 : 1;
}
