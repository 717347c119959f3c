#pragma once
#include <string>

#include "report/RunRecord.h"
#include "report/Signing.h"

// The erasure certificate of one run as JSON: every field of the record, in
// the layout report/certificate.schema.json describes, signed with Ed25519
// over its canonical bytes.
namespace report {

inline constexpr const char kCertificateFormat[] = "nullifex-erasure-certificate";
inline constexpr int kCertificateVersion = 1;

// The signed certificate, pretty-printed.
std::string CertificateJson(const RunRecord& record, const SigningKey& key);

// The canonical bytes of a certificate's JSON text: the object without its
// "signature" member, compact, members sorted by name. Empty when the text
// is not a JSON object.
std::string CanonicalBytes(const std::string& jsonText);

struct CheckResult {
  enum Status { kIntact = 0, kAltered = 1, kUnreadable = 2 };
  Status status = kUnreadable;
  std::string fingerprint;  // of the key it names, when it names one
  std::string message;
};
// Checks a certificate's text. With `expected`, a certificate signed by
// any other key counts as altered.
CheckResult CheckCertificate(const std::string& jsonText, const PublicKey* expected = nullptr);

}  // namespace report
