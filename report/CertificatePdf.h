#pragma once
#include <string>
#include <vector>

#include "report/RunRecord.h"

namespace report {

// The certificate as a PDF for people: one page (a second when the error
// list needs it), A4 or Letter as the locale's paper, the product's mark, a
// green, amber or red result mark, every field in a table and the
// fingerprint of the key the JSON is signed with. False with `error` when
// cairo cannot draw it.
[[nodiscard]] bool CertificatePdf(const RunRecord& record, const std::string& keyFingerprint, std::string& pdf,
                                  std::string& error);

// The summary of a batch of drives run side by side: one table of every
// drive (letter, device, serial, size, result, errors, duration and its
// certificate's file), a result mark for the batch as its worst drive's,
// the host and the people once, and as many pages as the table needs.
[[nodiscard]] bool BatchSummaryPdf(const std::vector<BatchRow>& rows, const std::string& keyFingerprint,
                                   std::string& pdf, std::string& error);

}  // namespace report
