#pragma once
// ECDSA P-256 key pairs and signatures, for the vendor's release tool, with the platform's own
// crypto (libcrypto loaded at run time on POSIX, CNG on Windows).

#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/signature.h"

namespace brixa {

// A fresh key pair in PEM: the private key as PKCS#8 ("-----BEGIN PRIVATE KEY-----") on POSIX
// or SEC1 ("-----BEGIN EC PRIVATE KEY-----") on Windows, both of which `openssl` reads; the
// public key as a SubjectPublicKeyInfo, as `openssl ec -pubout` writes it.
struct TSigningKeyPair {
  std::string PrivateKeyPem;
  std::string PublicKeyPem;
};

// Raises ESignatureError when the platform's crypto cannot make one.
[[nodiscard]] TSigningKeyPair GenerateSigningKeyPair();

// Signs with an ECDSA P-256 private key in PEM (SEC1 or unencrypted PKCS#8, as openssl writes
// them). Feed the bytes through Update in any pieces, then ask Sign once for the DER signature.
class TSigner {
 public:
  // Raises ESignatureError when the key is not an ECDSA P-256 private key in PEM.
  explicit TSigner(std::string_view privateKeyPem);
  ~TSigner();
  TSigner(const TSigner&) = delete;
  TSigner& operator=(const TSigner&) = delete;

  void Update(const void* data, std::size_t size);
  [[nodiscard]] std::string Sign();
  // The public half, in PEM as GenerateSigningKeyPair gives it.
  [[nodiscard]] std::string PublicKeyPem() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brixa
