// A throw-away self-signed certificate for 127.0.0.1, written as PEM files
// into a fresh temporary directory, for HTTPS test servers.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tfsdk::http::testing {

// The constructor makes the key and certificate and writes both files; the destructor deletes the
// directory, so a server must load them while the object lives.
class TestCertificate {
 public:
  TestCertificate() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/http-test-cert-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    cert_path_ = dir_ + "/cert.pem";
    key_path_ = dir_ + "/key.pem";

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Offsets are seconds from now: valid from an hour ago, which tolerates small clock
    // differences, until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed.
    X509_set_issuer_name(cert, name);
    // Clients match an IP address against this entry.
    AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // Comes last because the signature covers every field and extension set above.
    X509_sign(cert, key, EVP_sha256());

    FILE* f = std::fopen(cert_path_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(key_path_.c_str(), "w");
    // No cipher is given, so the key loads without a passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TestCertificate() { std::filesystem::remove_all(dir_); }

  const std::string& cert_path() const { return cert_path_; }
  const std::string& key_path() const { return key_path_; }

 private:
  static void AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is freed here.
    X509_EXTENSION_free(ext);
  }

  std::string dir_, cert_path_, key_path_;
};

}  // namespace tfsdk::http::testing
