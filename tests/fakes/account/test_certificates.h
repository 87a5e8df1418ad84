#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace kiv::fakes {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A certificate authority made for one test run; nothing is kept on disk.
struct TestCa {
  X509Ptr cert;
  KeyPtr key;
  std::string pem() const;
};

// A server certificate issued by a CA, with the given DNS names.
struct ServerIdentity {
  X509Ptr cert;
  KeyPtr key;
};

TestCa make_test_ca(const std::string& common_name);
ServerIdentity issue_server_identity(const TestCa& ca, const std::vector<std::string>& dns_names);

}  // namespace kiv::fakes
