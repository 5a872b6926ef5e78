// ECDSA P-256 signatures made with `openssl dgst -sha256 -sign` over a fixed message, checked
// with the platform's own crypto (CNG under Windows, libcrypto on Linux).
#include "platform/crypto/signature.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/der_signature.h"

namespace brixa {
namespace {

constexpr const char* kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPJaGHTZN+6z1MNW38+CtaoGd8s2a\n"
    "MTFrO2R6mNenCJqsRzkSmed29I9jdOA64byaeb0UnKi4xDkuKGDffcAnMg==\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kP384PublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEPFCxGkky92KKPeWBOvB5UK0b6PxkDzj3\n"
    "u/u9ojYUhDaoNTxIY+Vw3BSh2CCic0PdMx4aYZPPzHVZ9+9NNqDuageZSPMKBOn1\n"
    "myVQQTsYx+Nx5K3N/ZxRL9sKLTr7dSfh\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kMessage = "signed release bytes\n";

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// DER lengths 0x44, 0x45 and 0x46: neither, one or both numbers carry a leading zero byte.
const std::string kSignatures[] = {
    FromHex("304402202e26f2b8fbe086f789949510acc5fd3dae5cf785e56fc86b180f8c65f534e6470220"
            "0c671dc297b8de53b061ab1ee9627aff04fc8555e8ca37069909cd32f3658d26"),
    FromHex("3045022041759fa978a48b751d1efbdb50cd5aca9ae34257c8f5779a26f3d7fd7fe016460221"
            "0084afc5736f36a6a3c4403f55e5bc321d57499e7545febbe6765e385854c09469"),
    FromHex("3046022100c2a8c31c8d1289c0e539421a9ac6a09b3b733b5b8688fded65ba56acf60834fa02"
            "2100ed44d3c5f23bc0a70b9cf83136e380686f827f86c984bf26c91dd245d0091505"),
};
// The same message signed with another P-256 key.
const std::string kForeignSignature = FromHex(
    "30440220152d6e15a25967e61acc026c89558d7180a35269a14149140b001c9fbd4121c00220"
    "5210af39ad5fd99b087726df91e804217d750d3eb70717b95f610f99c258187a");

bool Verifies(const std::string& message, const std::string& signature, std::size_t piece = 0) {
  TSignatureVerifier verifier(kPublicKey);
  if (piece == 0) piece = message.size();
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const std::string part = message.substr(at, piece);
    verifier.Update(part.data(), part.size());
  }
  return verifier.Verify(signature);
}

TEST(SignatureVerifier, AcceptsTheKeyHoldersSignaturesOverTheExactBytesOnly) {
  for (const std::string& signature : kSignatures) {
    EXPECT_TRUE(Verifies(kMessage, signature));
    EXPECT_TRUE(Verifies(kMessage, signature, 1));  // fed a byte at a time
  }
  std::string changed = kMessage;
  changed[3] ^= 0x01;
  const std::string& good = kSignatures[2];
  const struct {
    const char* what;
    std::string message;
    std::string signature;
  } refused[] = {
      {"one byte of the message changed", changed, good},
      {"a byte added to the message", std::string(kMessage) + " ", good},
      {"another key's signature", kMessage, kForeignSignature},
      {"no signature", kMessage, ""},
      {"a signature cut short", kMessage, good.substr(0, good.size() - 1)},
      {"r and s without their DER frame", kMessage, good.substr(5, 32) + good.substr(40, 32)},
      {"a number changed", kMessage,
       good.substr(0, 10) + static_cast<char>(good[10] ^ 0x40) + good.substr(11)},
      {"not DER at all", kMessage, std::string(70, '\x30')},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(Verifies(c.message, c.signature)) << c.what;
  }
}

TEST(SignatureVerifier, RefusesKeysThatAreNotP256PublicKeys) {
  const char* const keys[] = {
      kP384PublicKey,
      "",
      "-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n",
      "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n",
  };
  for (const char* key : keys) {
    EXPECT_THROW(TSignatureVerifier{key}, ESignatureError) << key;
  }
}

// n - s over the P-256 group order: the other, "high" s that verifies as well.
std::string HighS(const std::string& s32) {
  static const std::string order =
      FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  std::string out(kP256CoordinateBytes, '\0');
  int borrow = 0;
  for (std::size_t i = kP256CoordinateBytes; i-- > 0;) {
    int d = static_cast<unsigned char>(order[i]) - static_cast<unsigned char>(s32[i]) - borrow;
    borrow = d < 0 ? 1 : 0;
    out[i] = static_cast<char>(d + (borrow != 0 ? 256 : 0));
  }
  return out;
}

// DER of SEQUENCE { INTEGER r, INTEGER s } from the two numbers' content bytes as given.
std::string Der(const std::string& r, const std::string& s) {
  const std::string body = std::string{'\x02', static_cast<char>(r.size())} + r +
                           std::string{'\x02', static_cast<char>(s.size())} + s;
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

// Only the one DER encoding of a signature verifies, by the same decoder on both platforms;
// a high-S signature (openssl makes them) verifies too.
TEST(SignatureVerifier, AcceptsExactlyTheOneDerEncodingOnEveryPlatform) {
  const std::string& valid = kSignatures[0];  // 0x44: neither number needs a zero byte
  const auto raw = DecodeStrictDerSignature(valid);
  ASSERT_TRUE(raw.has_value());
  const std::string r(reinterpret_cast<const char*>(raw->data()), kP256CoordinateBytes);
  const std::string s(reinterpret_cast<const char*>(raw->data()) + kP256CoordinateBytes,
                      kP256CoordinateBytes);
  std::string high = HighS(s);
  const std::string highContent =
      (static_cast<unsigned char>(high[0]) & 0x80) != 0 ? std::string(1, '\0') + high : high;
  const std::string body = valid.substr(2);
  const struct {
    const char* what;
    std::string der;
    bool verifies;
  } cases[] = {
      {"valid", valid, true},
      {"high S", Der(r, highContent), true},
      {"empty", "", false},
      {"truncated", valid.substr(0, valid.size() - 1), false},
      {"raw r || s", r + s, false},
      {"r and s swapped", Der(s, r), false},
      {"a trailing byte", valid + std::string(1, '\0'), false},
      {"long-form length", std::string{'\x30', '\x81', valid[1]} + body, false},
      {"indefinite length", std::string{'\x30', '\x80'} + body + std::string(2, '\0'), false},
      {"an extra leading zero", Der(std::string(1, '\0') + r, s), false},
      {"r oversized", Der(std::string(1, '\x01') + r, s), false},
      {"r zero", Der(std::string(1, '\0'), s), false},
      {"r negative", Der(std::string(1, '\x80') + r.substr(1), s), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Verifies(kMessage, c.der), c.verifies) << c.what;
    // Swapped numbers are well-formed DER; they just do not verify.
    const bool wellFormed = c.verifies || std::string(c.what) == "r and s swapped";
    EXPECT_EQ(DecodeStrictDerSignature(c.der).has_value(), wellFormed) << c.what;
  }
  for (const std::string& signature : kSignatures) {
    const auto decoded = DecodeStrictDerSignature(signature);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(EncodeDerSignature(*decoded), signature) << "one encoding, both ways";
  }
}

}  // namespace
}  // namespace brixa
