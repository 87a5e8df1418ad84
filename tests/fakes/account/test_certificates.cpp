/*
 * Creates a short-lived CA and server certificates signed by it, in memory with OpenSSL. Both
 * kinds start from the same unsigned certificate with a fresh key, a random serial and two days of
 * validity. The issuer and extensions are then filled in and the signature comes last, because it
 * covers everything set before it. Failed checks throw.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kiv::fakes {
namespace {

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// `issuer` equals `cert` for a self-signed CA. The public key must already be set, as "hash" is
// computed from it. The certificate keeps a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr new_cert(EVP_PKEY* key, const std::string& common_name) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "cert");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive within eight bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting a day back tolerates clocks that differ.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

}  // namespace

std::string TestCa::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, which releases the buffer `data` points into.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

TestCa make_test_ca(const std::string& common_name) {
  TestCa ca;
  ca.key = make_key();
  ca.cert = new_cert(ca.key.get(), common_name);
  X509_set_issuer_name(ca.cert.get(), X509_get_subject_name(ca.cert.get()));
  add_extension(ca.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.cert.get(), ca.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.cert.get(), ca.key.get(), EVP_sha256()) > 0, "sign ca");
  return ca;
}

ServerIdentity issue_server_identity(const TestCa& ca, const std::vector<std::string>& dns_names) {
  ServerIdentity id;
  id.key = make_key();
  id.cert = new_cert(id.key.get(), dns_names.empty() ? "localhost" : dns_names.front());
  X509_set_issuer_name(id.cert.get(), X509_get_subject_name(ca.cert.get()));
  std::string san;
  // The names a.test and b.test give "DNS:a.test,DNS:b.test"; with none, the extension is left out
  // and just the common name "localhost" remains.
  for (const std::string& name : dns_names)
    san += (san.empty() ? "DNS:" : ",DNS:") + name;
  add_extension(id.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(id.cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty())
    add_extension(id.cert.get(), ca.cert.get(), NID_subject_alt_name, san);
  check(X509_sign(id.cert.get(), ca.key.get(), EVP_sha256()) > 0, "sign leaf");
  return id;
}

}  // namespace kiv::fakes
