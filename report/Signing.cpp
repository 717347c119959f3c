/*
 * Handles Ed25519 keys through libsodium: it loads a secret key from a named file, or from the
 * user's configuration folder, where it makes and stores one when none exists yet; it signs
 * messages; and it parses, fingerprints and checks public keys. Key files are a header line
 * followed by base64. Body splits off and checks that header, and FromBase64 accepts only the
 * exact byte count. Load, ParsePublicKey and VerifySignature each call SodiumReady first and give
 * up when it fails.
 */
#include "report/Signing.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Paths.h"
#include "platform/SafeFiles.h"

namespace report {
namespace {

constexpr const char kSecretHeader[] = "nullifex-ed25519-secret-key";
constexpr const char kPublicHeader[] = "nullifex-ed25519-public-key";

// The result is kept in a function-local static, so a failed start stays failed for the rest of
// the process and is never retried.
bool SodiumReady() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string Base64(const uint8_t* data, size_t size) {
  // The encoded length counts the terminating NUL: 64 key bytes give 88 characters plus one, 89 in
  // all. The resize below trims that trailing byte.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool FromBase64(const std::string& text, uint8_t* out, size_t size) {
  size_t got = 0;
  const char* end = nullptr;
  // Spaces, tabs and line breaks inside the text are skipped, and input that decodes to more than
  // `size` bytes fails here.
  if (sodium_base642bin(out, size, text.data(), text.size(), " \r\n\t", &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // A shorter decode is rejected, and so is any text left after the last character that was
  // parsed.
  return got == size && end == text.data() + text.size();
}

// The base64 after a first line holding `header`.
bool Body(const std::string& text, const char* header, std::string& body) {
  // Without a newline, `first` is the whole text, and the check below then rejects it, since a
  // header alone carries no key.
  const size_t eol = text.find('\n');
  std::string first = text.substr(0, eol);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first != header || eol == std::string::npos) return false;
  body = text.substr(eol + 1);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
  return true;
}

bool FromSecretText(const std::string& text, std::array<uint8_t, 64>& secret) {
  std::string body;
  return Body(text, kSecretHeader, body) && FromBase64(body, secret.data(), secret.size());
}

}  // namespace

std::string SigningKey::DefaultFolder() { return platform::ConfigDir() + "/Certificates"; }
std::string SigningKey::DefaultKeyFile() { return DefaultFolder() + "/signing.key"; }
std::string SigningKey::DefaultPublicKeyFile() { return DefaultFolder() + "/signing.pub"; }

SigningKey SigningKey::Generate() {
  SigningKey key;
  (void)SodiumReady();  // Load has checked it; crypto_sign_keypair needs it
  crypto_sign_keypair(key.public_.data(), key.secret_.data());
  return key;
}

std::string SigningKey::SecretKeyText() const {
  return std::string(kSecretHeader) + "\n" + Base64(secret_.data(), secret_.size()) + "\n";
}

bool SigningKey::Load(const std::string& keyFile, SigningKey& key, std::string& error) {
  if (!SodiumReady()) {
    error = "the signing library cannot start";
    return false;
  }
  auto fromText = [&](const std::string& text, const std::string& path) {
    if (!FromSecretText(text, key.secret_)) {
      error = path + " is not a signing key of this program";
      return false;
    }
    // The public half is always derived from the secret key and never read from a file, so the two
    // cannot disagree.
    crypto_sign_ed25519_sk_to_pk(key.public_.data(), key.secret_.data());
    return true;
  };
  std::string text;
  if (!keyFile.empty()) {
    // An organisation's key may be a link to where it keeps its secrets,
    // but it must still be readable by its owner alone.
    if (!platform::ReadSmallFile(keyFile, 4096, false, true, text, error)) return false;
    return fromText(text, keyFile);
  }

  const std::string path = DefaultKeyFile();
  if (!platform::MakeFolder(DefaultFolder(), true, error)) return false;
  // Made once: two runs that start together both try, one wins and the
  // other reads its key. A half-written key is never read, as the key is
  // written under a private temporary name and linked into place whole.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string readError;
    if (platform::ReadSmallFile(path, 4096, true, true, text, readError)) return fromText(text, path);
    SigningKey fresh = Generate();
    // The process id keeps runs that start together from writing to the same temporary file.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    (void)::unlink(temporary.c_str());
    if (!platform::WriteNewFile(temporary, fresh.SecretKeyText(), 0600, error)) return false;
    // link fails with EEXIST when the name is already taken, so only one run places its key, and
    // it appears whole.
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int linkError = errno;
    (void)::unlink(temporary.c_str());
    if (linked == 0) {
      key = fresh;
      std::string ignored;
      // The public half is for others; losing it loses nothing.
      (void)platform::WriteNewFile(DefaultPublicKeyFile(),
                                   std::string(kPublicHeader) + "\n" + PublicKeyText(key.public_) + "\n", 0644,
                                   ignored);
      return true;
    }
    // EEXIST means another run won, so the loop goes round and reads that run's key.
    if (linkError != EEXIST) {
      error = "cannot store the signing key " + path + ": " + std::strerror(linkError);
      return false;
    }
    // If the winner's key still cannot be read on the second pass, the reason for the read failure
    // is returned.
    if (attempt == 1) error = readError;
  }
  return false;
}

std::string SigningKey::Sign(const std::string& message) const {
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                       secret_.data());
  return Base64(signature.data(), signature.size());
}

std::string Fingerprint(const PublicKey& key) {
  SodiumReady();
  std::array<uint8_t, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), key.data(), key.size());
  std::string out;
  char hex[3];
  // Uses 16 of the 32 hash bytes, with a space before bytes 2, 4 and so on: eight groups of four
  // hex digits, 39 characters.
  for (size_t i = 0; i < 16; ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    std::snprintf(hex, sizeof hex, "%02x", hash[i]);
    out += hex;
  }
  return out;
}

std::string PublicKeyText(const PublicKey& key) { return Base64(key.data(), key.size()); }

bool ParsePublicKey(const std::string& text, PublicKey& key) {
  if (!SodiumReady()) return false;
  std::string body;
  // Text without the header is taken as bare base64.
  if (!Body(text, kPublicHeader, body)) body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
  return FromBase64(body, key.data(), key.size());
}

bool VerifySignature(const PublicKey& key, const std::string& message, const std::string& signatureBase64) {
  if (!SodiumReady()) return false;
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  // The signature must decode to exactly crypto_sign_BYTES, which is 64 bytes, before it is
  // checked.
  if (!FromBase64(signatureBase64, signature.data(), signature.size())) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const uint8_t*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace report
