#pragma once
#include <string>
#include <vector>

#include "report/RunRecord.h"

// Where a run's certificate goes and who signs it off: the settings, which
// the CLI's options override; and the writing of the two files.
namespace report {

struct CertificateOptions {
  std::string folder;        // empty: DefaultCertificateFolder()
  std::string operatorName;  // empty: the user's full name
  std::string organisation;
  std::string assetTag;
  std::string notes;
  std::string keyFile;       // empty: the user's own key
};

// The settings' values; the asset tag and notes belong to one drive and are
// never stored.
CertificateOptions OptionsFromSettings();

// Fills the record's drive, host and people sections: the drive the letter
// names now, this machine, and the options (defaults for what they leave
// empty).
void DescribeRun(RunRecord& record, char letter, const CertificateOptions& options);

struct WrittenCertificate {
  bool ok = false;
  std::string jsonPath;
  std::string pdfPath;
  std::string warning;  // why it could not be written
};
// Writes the signed JSON and the PDF into the options' folder, named by
// date, time, operation, drive and serial. Never overwrites a file.
WrittenCertificate WriteCertificate(const RunRecord& record, const CertificateOptions& options);

// Writes the summary PDF of a batch into the options' folder, named by
// date, time, operation and the drives' letters; pdfPath says where. Never
// overwrites a file.
WrittenCertificate WriteBatchSummary(const std::vector<BatchRow>& rows, const CertificateOptions& options);

// The certificate of one run for a front end: the drive, the machine and the
// people are taken when it is made, before the run touches the drive; Write
// adds them to what the run recorded once it has ended. A run that never
// began (ran false) writes nothing.
class RunCertificate {
 public:
  RunCertificate(char letter, CertificateOptions options);
  WrittenCertificate Write(RunRecord run) const;
  // The run with the drive, machine and people taken when this was made.
  RunRecord Completed(RunRecord run) const;

 private:
  CertificateOptions options_;
  RunRecord described_;
};

}  // namespace report
