#pragma once
#include <array>
#include <cstdint>
#include <string>

// The Ed25519 key a certificate is signed with. Made on first use in the
// user's configuration folder (the secret key owner-only in an owner-only
// folder), or read from a key file an organisation names in the settings, so
// every machine of the organisation signs with the same key.
namespace report {

using PublicKey = std::array<uint8_t, 32>;

class SigningKey {
 public:
  // The key of `keyFile`, or with an empty name the user's own key, made
  // now when there is none yet. False with the reason in `error`.
  [[nodiscard]] static bool Load(const std::string& keyFile, SigningKey& key, std::string& error);
  // A fresh key in memory only (tests).
  static SigningKey Generate();

  // Where the user's own key lives: the folder, the secret key and the
  // public key beside it (for others to check certificates against).
  static std::string DefaultFolder();
  static std::string DefaultKeyFile();
  static std::string DefaultPublicKeyFile();

  const PublicKey& Public() const { return public_; }
  // Base64 of the 64-byte signature of `message`.
  std::string Sign(const std::string& message) const;
  // The key file's text: a first line naming the format, then the 64-byte
  // secret key in base64.
  std::string SecretKeyText() const;

 private:
  std::array<uint8_t, 64> secret_{};
  PublicKey public_{};
};

// SHA-256 of the public key, its first 16 bytes in hexadecimal groups of
// four: "3f2a 91c0 ...". The short name a person compares.
std::string Fingerprint(const PublicKey& key);
std::string PublicKeyText(const PublicKey& key);  // base64
// A public key from base64 text, or from the contents of a public key file
// (its first line naming the format, then the base64).
[[nodiscard]] bool ParsePublicKey(const std::string& text, PublicKey& key);
// Whether `signatureBase64` is the key's signature of `message`.
[[nodiscard]] bool VerifySignature(const PublicKey& key, const std::string& message,
                                   const std::string& signatureBase64);

}  // namespace report
