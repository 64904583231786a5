// When OpenSSL reads the machine's configuration file (openssl.cnf).
//
// OpenSSL reads it when it starts, whatever the first use is. Reading it is
// a sizeable part of a short plug-in process's start of OpenSSL, and the
// plug-in's own TLS with the host does not depend on it: its parameters are
// those of the plug-in protocol. The HTTPS to an API does (cipher and
// protocol policy, providers), so the file is read before libcurl starts
// instead, and only in processes that send a request.
//
// Thread safety: both functions may be called from any thread, any number
// of times.
#pragma once

namespace tfsdk {

// Starts OpenSSL without its configuration file. Call it before any other
// use of OpenSSL in the process: OpenSSL starts once, and one that has
// started already has read the file itself (LoadOpenSslConfig would then
// read it a second time).
void StartOpenSslWithoutConfig();

// Reads the configuration file if StartOpenSslWithoutConfig skipped it, once;
// otherwise OpenSSL reads it when it starts, as usual. Called before TLS
// that honours the machine's settings is set up. A missing or broken file is
// ignored, as OpenSSL's own start ignores it.
void LoadOpenSslConfig();

}  // namespace tfsdk
