#pragma once
#include <string>

#include "report/RunRecord.h"

namespace report {

// The certificate as a PDF for people: one page (a second when the error
// list needs it), A4 or Letter as the locale's paper, the product's mark, a
// green, amber or red result mark, every field in a table and the
// fingerprint of the key the JSON is signed with. False with `error` when
// cairo cannot draw it.
[[nodiscard]] bool CertificatePdf(const RunRecord& record, const std::string& keyFingerprint, std::string& pdf,
                                  std::string& error);

}  // namespace report
