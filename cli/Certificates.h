#pragma once
#include <memory>
#include <string>
#include <vector>

#include "report/CertificateFiles.h"
#include "report/RunRecord.h"

// The certificate options wipe and verify share (cli/RunArguments.h reads
// them), and the writing of a run's certificate at its end.
namespace cli {

struct CertificateRequest {
  std::string folder;
  std::string operatorName;
  std::string organisation;
  std::string assetTag;
  std::string notes;
};

inline constexpr const char kCertificateUsage[] =
    "[--certificate-dir DIR] [--operator NAME] [--organisation NAME] [--asset-tag TAG] [--notes TEXT]";
// The certificate options and their defaults, as `help` lists them.
inline constexpr const char kCertificateHelp[] =
    "    --certificate-dir DIR  where the certificate goes (default: the folder of the log\n"
    "                           configuration window, else $XDG_DATA_HOME/Nullifex/Certificates)\n"
    "    --operator NAME        who ran it (default: as set in the program, else the user's full name)\n"
    "    --organisation NAME    for whom (default: as set in the program, else none)\n"
    "    --asset-tag TAG        the drive's asset tag, this run only (default: none)\n"
    "    --notes TEXT           notes, this run only (default: none)\n";

// What the run's drive is and who runs it, read before the run touches the
// drive; null in a build without certificates.
std::unique_ptr<report::RunCertificate> DescribeDrive(char letter, const CertificateRequest& request);

// Writes the certificate of a run that began and prints its two paths, or
// a warning when it cannot be written: the run's result and exit status
// stay as they are. `drive` ("E: ") begins each line when several drives
// run at once. What was written, for a batch's summary.
report::WrittenCertificate WriteRunCertificate(const report::RunRecord& record,
                                               const report::RunCertificate* certificate,
                                               const std::string& drive = {});

// One drive of a batch for its summary: the run completed with what was
// read of the drive before it began, `result` as the summary shows it.
report::BatchRow BatchRowOf(const report::RunRecord& record, const report::RunCertificate* certificate,
                            const std::string& result, const report::WrittenCertificate& written);

// Writes the summary PDF of a batch beside its drives' certificates and
// prints its path, or a warning: never a change of the batch's result.
void WriteBatchSummary(const std::vector<report::BatchRow>& rows, const CertificateRequest& request);

}  // namespace cli
