#include "cli/Certificates.h"

#include <cstdio>


namespace cli {

bool TakeCertificateOption(const std::vector<std::string>& args, size_t& i, CertificateRequest& request,
                           std::string& error) {
  const std::string& a = args[i];
  std::string* target = a == "--certificate-dir" ? &request.folder
                        : a == "--operator"      ? &request.operatorName
                        : a == "--organisation"  ? &request.organisation
                        : a == "--asset-tag"     ? &request.assetTag
                        : a == "--notes"         ? &request.notes
                                                 : nullptr;
  if (!target) return false;
  if (i + 1 >= args.size()) {
    error = a + " needs a value";
    return true;
  }
  *target = args[++i];
  return true;
}

#ifdef NFX_CERTIFICATES
namespace {
report::CertificateOptions Options(const CertificateRequest& request) {
  // The settings first; what the command line says wins.
  report::CertificateOptions o = report::OptionsFromSettings();
  if (!request.folder.empty()) o.folder = request.folder;
  if (!request.operatorName.empty()) o.operatorName = request.operatorName;
  if (!request.organisation.empty()) o.organisation = request.organisation;
  o.assetTag = request.assetTag;
  o.notes = request.notes;
  return o;
}
}  // namespace

std::unique_ptr<report::RunCertificate> DescribeDrive(char letter, const CertificateRequest& request) {
  return std::make_unique<report::RunCertificate>(letter, Options(request));
}

void WriteRunCertificate(const report::RunRecord& record, const report::RunCertificate* certificate) {
  if (!record.ran || !certificate) return;
  const report::WrittenCertificate written = certificate->Write(record);
  if (!written.ok) {
    std::fprintf(stderr, "Warning: no certificate was written for this run: %s\n", written.warning.c_str());
    return;
  }
  std::fprintf(stderr, "Certificate: %s\nCertificate (signed JSON): %s\n", written.pdfPath.c_str(),
               written.jsonPath.c_str());
}
#else
std::unique_ptr<report::RunCertificate> DescribeDrive(char /*letter*/, const CertificateRequest& /*request*/) {
  return nullptr;
}

void WriteRunCertificate(const report::RunRecord& record, const report::RunCertificate* /*certificate*/) {
  if (record.ran) std::fprintf(stderr, "Note: this build of nullifex-cli writes no erasure certificates.\n");
}
#endif

}  // namespace cli
