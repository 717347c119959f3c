/*
 * Fills a run record's drive, host and people sections and writes the certificate files to disk.
 * RunCertificate calls DescribeRun when it is constructed and later merges those sections into the
 * finished run. WriteCertificate signs the JSON and draws the PDF in memory, then stores both
 * under a name built from start time, operation, letter and serial. WriteBatchSummary writes only
 * a PDF for a list of rows. Both writers first load the key and create the folder through Prepare,
 * and they retry with a numbered suffix when a name is already taken.
 */
#include "report/CertificateFiles.h"

#include <cctype>
#include <ctime>

#include "platform/DriveFacts.h"
#include "platform/DriveTable.h"
#include "platform/OsVersion.h"
#include "platform/Paths.h"
#include "platform/SafeFiles.h"
#include "report/Certificate.h"
#include "report/CertificatePdf.h"
#include "report/Signing.h"
#include "settings/CSettings.h"

#ifndef NFX_VERSION
// Fallback used when the build defines no version; this value ends up in each record's
// toolVersion.
#define NFX_VERSION "unknown"
#endif

namespace report {
namespace {

// A file name part from text the drive supplies: letters, digits, '-' and
// '.', nothing that could climb out of the folder or hide a control byte.
std::string NamePart(const std::string& text, size_t max) {
  // Any run of other characters collapses to one underscore; leading ones are skipped and trailing
  // ones trimmed. For example, " WD-ABC 12/x " becomes "WD-ABC_12_x". The length check comes
  // before each append, so the result never exceeds max characters.
  std::string out;
  for (char c : text) {
    if (out.size() >= max) break;
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-') {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Builds "YYYY-MM-DD_HHMMSS_<wipe|verify>_<letter>_<serial>" from the start time in UTC. A record
// with no letter uses X, and a serial with nothing usable left becomes no-serial.
std::string Stem(const RunRecord& record) {
  const std::time_t seconds = static_cast<std::time_t>(record.startMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d_%H%M%S", &tm);
  const std::string serial = NamePart(record.drive.serial, 40);
  return std::string(when) + "_" + (record.kind == RunRecord::Kind::kWipe ? "wipe" : "verify") + "_" +
         std::string(1, record.drive.letter ? record.drive.letter : 'X') + "_" +
         (serial.empty() ? "no-serial" : serial);
}

// The certificates' folder made and the signing key loaded; false with the
// reason in `warning` when either cannot be had.
bool Prepare(const CertificateOptions& options, std::string& folder, SigningKey& key, std::string& warning) {
  // An empty folder option falls back to the default folder. The key is loaded before the folder
  // is made, so a missing key leaves no new folder behind.
  folder = options.folder.empty() ? DefaultCertificateFolder() : options.folder;
  std::string error;
  if (!SigningKey::Load(options.keyFile, key, error)) {
    warning = "no signing key: " + error;
    return false;
  }
  if (!platform::MakeFolder(folder, false, error)) {
    warning = error;
    return false;
  }
  return true;
}

}  // namespace

// Reads a fresh CSettings on each call. The asset tag and notes are left empty.
CertificateOptions OptionsFromSettings() {
  CSettings settings;
  CertificateOptions o;
  o.folder = settings.GetCertificateFolder();
  o.operatorName = settings.GetCertificateOperator();
  o.organisation = settings.GetCertificateOrganisation();
  o.keyFile = settings.GetCertificateKeyFile();
  return o;
}

void DescribeRun(RunRecord& record, char letter, const CertificateOptions& options) {
  DriveSection& d = record.drive;
  // Stored upper-case, so 'd' and 'D' give the same record and the same file name.
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // A letter missing from the drive table leaves the drive fields as they were; host and people
  // are filled either way.
  if (const auto entry = platform::DriveTable::Load().Find(d.letter)) {
    const platform::DriveFacts facts = platform::ReadDriveFacts(*entry);
    d.path = facts.identity.path;
    d.vendor = facts.identity.vendor;
    d.model = facts.identity.model;
    d.serial = facts.serial;
    // An unknown size becomes 0, which the PDF prints as not reported.
    d.sizeBytes = facts.identity.sizeBytes.value_or(0);
    d.logicalSectorSize = facts.logicalSectorSize;
    d.transport = facts.transport;
    d.rotational = facts.rotational;
  }
  record.host.hostName = platform::HostName();
  record.host.operatingSystem = platform::RealSystemName();
  record.host.toolVersion = NFX_VERSION;
  record.host.buildStamp = CSettings().GetBuildStamp();
  // An empty operator option falls back to the user's full name. Organisation, asset tag and notes
  // are copied as given, including when empty.
  record.people.operatorName = options.operatorName.empty() ? platform::UserFullName() : options.operatorName;
  record.people.organisation = options.organisation;
  record.people.assetTag = options.assetTag;
  record.people.notes = options.notes;
}

WrittenCertificate WriteCertificate(const RunRecord& record, const CertificateOptions& options) {
  WrittenCertificate out;
  std::string folder, error;
  SigningKey key;
  if (!Prepare(options, folder, key, out.warning)) return out;
  // Both the JSON and the PDF are built in memory before any file is touched, so a drawing failure
  // writes nothing.
  const std::string json = CertificateJson(record, key);
  std::string pdf;
  if (!CertificatePdf(record, Fingerprint(key.Public()), pdf, error)) {
    out.warning = "cannot draw the PDF: " + error;
    return out;
  }
  // Two runs in the same second on the same drive get names of their own.
  const std::string stem = folder + "/" + Stem(record);
  // Tries up to 99 names: stem, stem-2, and so on up to stem-99. A name taken by either file moves
  // on to the next number; any other write error stops the loop with that error.
  for (int n = 1; n < 100; ++n) {
    const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
    bool exists = false;
    // exists tells whether the failure was a name already in use. A clash on the JSON file leaves
    // nothing to undo, so the loop simply tries the next number.
    if (!platform::WriteNewFile(base + ".json", json, 0644, error, &exists)) {
      if (exists) continue;
      out.warning = error;
      return out;
    }
    if (!platform::WriteNewFile(base + ".pdf", pdf, 0644, error, &exists)) {
      // The pair belongs together: no JSON without its PDF.
      std::remove((base + ".json").c_str());
      if (exists) continue;
      out.warning = error;
      return out;
    }
    // Paths are filled in only on success; on every other return they stay empty.
    out.ok = true;
    out.jsonPath = base + ".json";
    out.pdfPath = base + ".pdf";
    return out;
  }
  out.warning = "no free file name in " + folder;
  return out;
}

WrittenCertificate WriteBatchSummary(const std::vector<BatchRow>& rows, const CertificateOptions& options) {
  WrittenCertificate out;
  // An empty batch returns ok false with an empty warning.
  if (rows.empty()) return out;
  std::string folder, error;
  SigningKey key;
  if (!Prepare(options, folder, key, out.warning)) return out;
  std::string pdf;
  if (!BatchSummaryPdf(rows, Fingerprint(key.Public()), pdf, error)) {
    out.warning = "cannot draw the PDF: " + error;
    return out;
  }
  // Named by the batch's first start, so it sorts beside its drives' files.
  int64_t startMs = 0;
  // Collects letters in row order, using X for a row without one. NamePart keeps at most 26 of
  // them.
  std::string letters;
  for (const BatchRow& row : rows) {
    // Takes the earliest non-zero start. Starts of 5,000, 0 and 3,000 ms give 3,000.
    if (row.record.startMs != 0 && (startMs == 0 || row.record.startMs < startMs)) startMs = row.record.startMs;
    letters += row.record.drive.letter ? row.record.drive.letter : 'X';
  }
  // When no row has a start time, the current time names the file.
  const std::time_t seconds = static_cast<std::time_t>((startMs != 0 ? startMs : NowMs()) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d_%H%M%S", &tm);
  // The operation word comes from the first row only.
  const std::string stem = folder + "/" + when + "_" +
                           (rows.front().record.kind == RunRecord::Kind::kWipe ? "wipe" : "verify") + "-batch_" +
                           NamePart(letters, 26);
  for (int n = 1; n < 100; ++n) {
    const std::string path = (n == 1 ? stem : stem + "-" + std::to_string(n)) + ".pdf";
    bool exists = false;
    if (!platform::WriteNewFile(path, pdf, 0644, error, &exists)) {
      if (exists) continue;
      out.warning = error;
      return out;
    }
    out.ok = true;
    out.pdfPath = path;
    return out;
  }
  out.warning = "no free file name in " + folder;
  return out;
}

// described_ is default-built and then filled in the body, after options_ already holds the moved
// options that DescribeRun reads.
RunCertificate::RunCertificate(char letter, CertificateOptions options) : options_(std::move(options)) {
  DescribeRun(described_, letter, options_);
}

// Only drive, host and people are replaced. Timings, counts, result and the wipe or verify section
// all come from the run as passed in.
RunRecord RunCertificate::Completed(RunRecord run) const {
  run.drive = described_.drive;
  run.host = described_.host;
  run.people = described_.people;
  return run;
}

WrittenCertificate RunCertificate::Write(RunRecord run) const {
  // A run that never began gets a default WrittenCertificate: ok is false and the warning is
  // empty.
  if (!run.ran) return {};
  return WriteCertificate(Completed(std::move(run)), options_);
}

}  // namespace report
