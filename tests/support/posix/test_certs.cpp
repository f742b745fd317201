/*
 * Creates a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files for TLS tests on the loopback address. make_cert() builds both kinds: without an
 * issuer it makes the self-signed authority, with one the server's certificate. OpenSSL objects
 * are held by owning pointers, so the exceptions thrown by require() do not leak them.
 */
#include "support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace korvane::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// 30 days, or 2,592,000 seconds, counted from the moment of creation.
constexpr long VALID_SECONDS = 30L * 24 * 3600;

void require(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(extension != nullptr, "bad extension");
  bool added = X509_add_ext(cert, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed either way, and before the check that may
  // throw.
  X509_EXTENSION_free(extension);
  require(added, "extension not added");
}

// A certificate for `key` named `common_name`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  Cert cert(X509_new(), X509_free);
  require(cert != nullptr, "X509_new failed");
  X509* x = cert.get();
  // Versions are numbered from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), VALID_SECONDS);
  require(X509_set_pubkey(x, key) == 1, "X509_set_pubkey failed");
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The name is copied, so a self-signed certificate needs its CN entry added before this call.
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  // The hash is taken from the public key, which must be set already. The authority identifier is
  // copied from the issuer's subject identifier; for a self-signed certificate that is this very
  // extension, so it has to be added first.
  add_extension(x, ctx, NID_subject_key_identifier, "hash");
  add_extension(x, ctx, NID_authority_key_identifier, "keyid:always");
  if (issuer == nullptr) {
    add_extension(x, ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(x, ctx, NID_ext_key_usage, "serverAuth");
    // A client connecting by IP address checks the IP entry here, not the common name.
    add_extension(x, ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers all the fields above. X509_sign returns the
  // signature's size, hence the test for more than zero.
  require(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

using File = std::unique_ptr<BIO, decltype(&BIO_free)>;

File open_for_writing(const std::filesystem::path& path) {
  // The folder must exist already. Freeing the BIO, when the File goes out of scope, flushes and
  // closes the file.
  File file(BIO_new_file(path.c_str(), "w"), BIO_free);
  require(file != nullptr, "cannot write a file");
  return file;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  auto file = open_for_writing(path);
  require(PEM_write_bio_X509(file.get(), cert) == 1, "cannot write a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  auto file = open_for_writing(path);
  // No cipher is given, so the key is written unencrypted and can be loaded without a passphrase.
  require(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write a key");
}

}  // namespace

TestCerts write_test_certs(const std::filesystem::path& folder) {
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Korvane Test CA", nullptr, ca_key.get(), 1);
  Key server_key = make_key();
  // Serial 2, as the authority used 1 for itself and serials must differ within one issuer.
  Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

  TestCerts certs{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  // The authority's private key is not written, so nothing more can be signed with it after this
  // function returns.
  write_cert(certs.ca_cert, ca.get());
  write_cert(certs.server_cert, server.get());
  write_key(certs.server_key, server_key.get());
  return certs;
}

}  // namespace korvane::testing
