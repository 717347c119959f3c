// The erasure certificate on its own: the record's sector ranges, the signed
// JSON against its schema and against tampering, the signing key's files,
// the PDF's text and paper, and where the files go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/SafeFiles.h"
#include "report/Certificate.h"
#include "report/CertificateFiles.h"
#include "report/CertificatePdf.h"
#include "report/RunRecord.h"
#include "report/Signing.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using nlohmann::json;

std::string SchemaPath() { return std::string(std::getenv("NFX_SOURCE_DIR")) + "/report/certificate.schema.json"; }

// A wipe with something in every field, errors included.
report::RunRecord SampleWipe() {
  // Fills every field, errors included. The byte counts, the 3,725,000 ms between start and end
  // and the one error range of 64 sectors are the numbers the PDF test expects to find formatted.
  report::RunRecord r;
  r.kind = report::RunRecord::Kind::kWipe;
  r.drive = {'E', "/dev/sdz", "Kingmax", "Flashy 32", "SN-4711-XY", 31'457'280'000, 512, "usb", false};
  r.host = {"bench-07", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0", "1.0.0", "20261210"};
  r.people = {"Ann Tester", "Example Recycling Ltd", "ASSET-0042", "Returned from the front desk"};
  r.wipe.level = 3;
  r.wipe.levelName = report::LevelName(3);
  for (int n = 1; n <= 3; ++n) {
    // Pass(n) is 1-based here: passes 1 to 3 match the three-pass level set above. Each pass
    // writes 32,768 bytes short of the drive's size and reports one write error, so the run's
    // totals are three times that and three errors.
    report::PassRecord* p = r.Pass(n);
    p->pattern = report::PatternName(n, 3);
    p->completed = true;
    p->bytesWritten = 31'457'280'000 - 32768;
    p->writeErrors = 1;
  }
  // Only the last pass reads back; its result appears in the PDF as "read back: Clean".
  r.Pass(3)->readBack = true;
  r.Pass(3)->readBackResult = "Clean";
  r.wipe.formatRequested = true;
  r.wipe.formatResult = "Formatted";
  r.wipe.fileSystem = "FAT";
  r.wipe.label = "CLEANED";
  r.ran = true;
  r.startMs = 1'797'000'000'000;
  r.endMs = r.startMs + 3'725'000;
  // Three passes of 31,457,247,232 bytes each give 94,371,741,696, the figure the wipe
  // certificate's text must show.
  r.bytesWritten = 3 * (31'457'280'000 - 32768);
  r.bytesRead = 31'457'280'000;
  r.errorCount = 3;
  // One range of 64 sectors from 123,456 prints as 123,456–123,519.
  r.errorRanges.Add(123456, 64);
  r.errorCode = 29;
  r.result = report::kErasedWithErrors;
  return r;
}

report::RunRecord SampleVerify() {
  // Starts from the wipe so drive, host and people are shared, then turns it into a verify run.
  // Bytes written are zeroed and the result is replaced.
  report::RunRecord r = SampleWipe();
  r.kind = report::RunRecord::Kind::kVerify;
  r.verify.sampled = true;
  // 98,304 sectors read is exactly 12,288 units of 8 sectors, the figure the PDF prints as
  // clusters.
  r.verify.sectorsRead = 98'304;
  r.verify.totalSectors = 61'440'000;
  r.verify.fileSystem = "NTFS";
  r.verify.sectorsPerUnit = 8;
  r.verify.unitsJudged = 12'288;
  r.verify.dirtyUnits = 17;
  // The two dirty ranges hold 16 and 120 sectors, 136 in all, printed as 40,000–40,015 and
  // 777,000–777,119.
  r.verify.dirtyRanges.Add(40'000, 16);
  r.verify.dirtyRanges.Add(777'000, 120);
  r.verify.readErrors = 0;
  r.bytesWritten = 0;
  r.result = report::kNotClean;
  return r;
}

// Add merges only with the last range held. The range 18–21 therefore becomes a third range after
// 30 instead of joining 10–19, and its 4 sectors are counted even though 18 and 19 were already in
// the first range. That gives 10 + 1 + 4.
TEST(RangeList, JoinsNeighboursKeepsTheFirstAndCountsEverySector) {
  report::RangeList list;
  list.Add(10, 5);   // 10-14
  list.Add(15, 5);   // joins: 10-19
  list.Add(12, 3);   // met again by a later pass: nothing new
  list.Add(30, 1);
  list.Add(18, 4);   // overlaps the first range's end, but the last range is 30
  ASSERT_EQ(list.Ranges().size(), 3u);
  EXPECT_EQ(list.Ranges()[0].first, 10u);
  EXPECT_EQ(list.Ranges()[0].last, 19u);
  EXPECT_EQ(list.Ranges()[1].first, 30u);
  EXPECT_EQ(list.SectorCount(), 10u + 1 + 4);

  report::RangeList many;
  // Ranges start 100 apart and are 2 long, so none join. Only the first kKept are stored, while
  // RangeCount and SectorCount still count all kKept + 10.
  for (uint64_t i = 0; i < report::RangeList::kKept + 10; ++i) many.Add(i * 100, 2);
  EXPECT_EQ(many.Ranges().size(), report::RangeList::kKept);
  EXPECT_EQ(many.RangeCount(), report::RangeList::kKept + 10);
  EXPECT_EQ(many.SectorCount(), 2 * (report::RangeList::kKept + 10));
}

// Every leaf of a JSON value with its path, so each can be changed in turn.
void Leaves(json& j, const std::string& path, const std::function<void(json&, const std::string&)>& visit) {
  // Object keys and array indexes both become path segments, so the path of a leaf reads as a JSON
  // pointer such as "/run/result".
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) Leaves(it.value(), path + "/" + it.key(), visit);
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) Leaves(j[i], path + "/" + std::to_string(i), visit);
  } else {
    visit(j, path);
  }
}

// Both kinds of record are signed with one fresh key. Every leaf outside the signature is then
// changed one at a time and must be caught, and whole signatures are swapped afterwards.
TEST(Certificate, AnyChangedFieldOrReplacedSignatureIsCaught) {
  const report::SigningKey key = report::SigningKey::Generate();
  for (const report::RunRecord& record : {SampleWipe(), SampleVerify()}) {
    const std::string text = report::CertificateJson(record, key);
    const report::CheckResult intact = report::CheckCertificate(text);
    ASSERT_EQ(intact.status, report::CheckResult::kIntact) << intact.message;
    // The fingerprint the checker reports is the one computed from the signing key's public half.
    EXPECT_EQ(intact.fingerprint, report::Fingerprint(key.Public()));

    json original = json::parse(text);
    int changed = 0;
    Leaves(original, "", [&](json& leaf, const std::string& path) {
      // Signature leaves are skipped here; replacing the signature is tested below.
      if (path.rfind("/signature/", 0) == 0) return;
      json saved = leaf;
      if (leaf.is_string()) {
        leaf = leaf.get<std::string>() + "x";
      } else if (leaf.is_boolean()) {
        leaf = !leaf.get<bool>();
      } else if (leaf.is_number()) {
        // Numbers are bumped as 64-bit integers. A fractional number would be truncated before the
        // +1, but it still changes.
        leaf = leaf.get<int64_t>() + 1;
      } else {
        // A null leaf, or any other kind, becomes a string.
        leaf = "x";
      }
      // A changed format name makes it no certificate of ours at all.
      EXPECT_EQ(report::CheckCertificate(original.dump(2)).status,
                path == "/format" ? report::CheckResult::kUnreadable : report::CheckResult::kAltered)
          << path;
      // Restoring each leaf before the next one keeps each check to exactly one change.
      leaf = saved;
      ++changed;
    });
    // A floor on the number of leaves visited, so a certificate that lost most of its fields
    // cannot pass the loop unnoticed.
    EXPECT_GT(changed, 40);
    // The file as written back unchanged still checks: the change was all.
    EXPECT_EQ(report::CheckCertificate(original.dump(4)).status, report::CheckResult::kIntact);

    // Another key's signature in place of the right one.
    const report::SigningKey other = report::SigningKey::Generate();
    json forged = json::parse(text);
    // The value is signed by another key over the same record, but the public_key field is still
    // the original's, so the value does not verify against it.
    forged["signature"]["value"] = json::parse(report::CertificateJson(record, other))["signature"]["value"];
    EXPECT_EQ(report::CheckCertificate(forged.dump()).status, report::CheckResult::kAltered);
    // Signed anew with another key: intact as such, but not by the key the
    // checker asks for.
    json resigned = json::parse(text);
    // The signature block is removed before canonicalising, because the signature covers the
    // document without it.
    resigned.erase("signature");
    resigned["people"]["operator"] = "Mallory";
    const std::string canonical = report::CanonicalBytes(resigned.dump());
    resigned["signature"] = {{"algorithm", "Ed25519"},
                             {"public_key", report::PublicKeyText(other.Public())},
                             {"key_fingerprint", report::Fingerprint(other.Public())},
                             {"value", other.Sign(canonical)}};
    // With no expected key, a certificate that is self-consistent under its own embedded key is
    // intact. Passing the wanted public key makes it altered.
    EXPECT_EQ(report::CheckCertificate(resigned.dump()).status, report::CheckResult::kIntact);
    EXPECT_EQ(report::CheckCertificate(resigned.dump(), &key.Public()).status, report::CheckResult::kAltered);
    EXPECT_EQ(report::CheckCertificate(text, &key.Public()).status, report::CheckResult::kIntact);
  }
  // Empty text, broken JSON, a JSON array and an object with a foreign format are all unreadable,
  // not altered.
  for (const char* text : {"", "{not json", "[1,2]", "{\"format\":\"something else\"}"}) {
    EXPECT_EQ(report::CheckCertificate(text).status, report::CheckResult::kUnreadable) << text;
  }
}

TEST(Certificate, ValidatesAgainstTheSchemaInTheRepository) {
  // The schema check runs in Python's jsonschema; without it the test is skipped rather than
  // failed.
  if (!fixtures::RunTool({"python3", "-c", "import jsonschema"}).ok()) {
    GTEST_SKIP() << "python3-jsonschema is not installed (scripts/install-deps.sh installs it)";
  }
  fixtures::TempDir dir;
  const report::SigningKey key = report::SigningKey::Generate();
  // The script first checks that the schema is itself a valid draft 2020-12 schema, then validates
  // the file against it. Any exception ends the interpreter with a non-zero status, which is what
  // run.ok() reports.
  const char* kValidate =
      "import json,sys,jsonschema\n"
      "schema=json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n";
  json broken = json::parse(report::CertificateJson(SampleWipe(), key));
  // A required field removed from one certificate, and an enum value the schema should reject in
  // another; both must fail validation.
  broken["run"].erase("result");
  json wrongKind = json::parse(report::CertificateJson(SampleVerify(), key));
  wrongKind["verification"]["scan"] = "partly";
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  for (const Case& c : {Case{"wipe", report::CertificateJson(SampleWipe(), key), true},
                        Case{"verify", report::CertificateJson(SampleVerify(), key), true},
                        Case{"no result", broken.dump(), false}, Case{"unknown scan", wrongKind.dump(), false}}) {
    // Each case gets a file named after it, so a failure's output can be traced to its file.
    const std::string file = dir.File(std::string(c.name) + ".json");
    ASSERT_TRUE(fixtures::WriteFile(file, c.text));
    const auto run = fixtures::RunTool({"python3", "-c", kValidate, SchemaPath(), file});
    EXPECT_EQ(run.ok(), c.valid) << c.name << "\n" << run.output;
  }
}

// The PDF's text as pdftotext gives it, blanks and line breaks made single
// spaces, so a value wrapped across lines is still found.
std::string PdfText(const std::string& pdf, const fixtures::TempDir& dir) {
  // One fixed file name is rewritten on every call.
  const std::string file = dir.File("c.pdf");
  EXPECT_TRUE(fixtures::WriteFile(file, pdf));
  const auto run = fixtures::RunTool({"pdftotext", "-enc", "UTF-8", file, "-"});
  EXPECT_TRUE(run.ok()) << run.output;
  std::string out;
  for (char c : run.output) {
    const bool blank = c == ' ' || c == '\n' || c == '\f' || c == '\r';
    // Runs of spaces, line breaks and form feeds collapse into one space. A blank at the very
    // start is kept as a single space because out is still empty.
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Returns the number after "Pages:" in pdfinfo's output, or -1 if there is none; atoi skips the
// spaces after the 6-character label. If size is given, it receives the whole "Page size:" line,
// or "" when there is none.
int PdfPages(const std::string& pdf, const fixtures::TempDir& dir, std::string* size = nullptr) {
  const std::string file = dir.File("p.pdf");
  EXPECT_TRUE(fixtures::WriteFile(file, pdf));
  const auto run = fixtures::RunTool({"pdfinfo", file});
  const size_t at = run.output.find("Pages:");
  if (size) {
    const size_t s = run.output.find("Page size:");
    *size = s == std::string::npos ? "" : run.output.substr(s, run.output.find('\n', s) - s);
  }
  return at == std::string::npos ? -1 : std::atoi(run.output.c_str() + at + 6);
}

TEST(CertificatePdf, EveryFieldIsInTheText) {
  if (!fixtures::ToolAvailable("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
  fixtures::TempDir dir;
  const std::string fingerprint = "3f2a 91c0 aa11 bb22 cc33 dd44 ee55 ff66";
  struct Case {
    report::RunRecord record;
    std::vector<std::string> expected;
  };
  // Fields shared by both certificates. "31,457,280,000 bytes (29.3 GB)" is the drive size divided
  // by 2^30, and "01:02:05" is the 3,725 s run.
  const std::vector<std::string> common = {
      "Drive letter", "E:", "/dev/sdz", "Kingmax", "Flashy 32", "SN-4711-XY", "31,457,280,000 bytes (29.3 GB)",
      "512 bytes", "usb", "no (solid state)", "bench-07", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0",
      "Nullifex 1.0.0", "20261210", "Ann Tester", "Example Recycling Ltd", "ASSET-0042",
      "Returned from the front desk", "2026-12-11T14:40:00Z", "2026-12-11T15:42:05Z", "01:02:05", fingerprint, "Ed25519",
      "nullifex-cli certificate check FILE.json"};
  std::vector<std::string> wipe = common;
  for (const char* s : {"Certificate of Erasure", "Erased with errors", "3 Overwrites & Verify (DoD 5220-22M)",
                        "Clear", "spare and remapped areas", "zeros (0x00)", "ones (0xFF)",
                        "random bytes, each followed by its complement", "read back: Clean",
                        "31,457,247,232 bytes written", "1 write errors", "FAT, label \u201cCLEANED\u201d: Formatted",
                        "94,371,741,696", "31,457,280,000", "123,456\u2013123,519", "3 (error code 29)"}) {
    wipe.push_back(s);
  }
  std::vector<std::string> verify = common;
  for (const char* s : {"Certificate of Verification", "Not clean", "sampled", "98,304 of 61,440,000", "NTFS",
                        "12,288 clusters of 8 sectors", "17 clusters", "40,000\u201340,015", "777,000\u2013777,119",
                        "136 sectors in all"}) {
    verify.push_back(s);
  }
  for (const Case& c : {Case{SampleWipe(), wipe}, Case{SampleVerify(), verify}}) {
    std::string pdf, error;
    // The fingerprint string is passed in as given and must come out in the text unchanged.
    ASSERT_TRUE(report::CertificatePdf(c.record, fingerprint, pdf, error)) << error;
    // Both samples must fit on a single page.
    EXPECT_EQ(PdfPages(pdf, dir), 1);
    const std::string text = PdfText(pdf, dir);
    for (const std::string& field : c.expected) EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
  }
}

TEST(CertificatePdf, ALongErrorListTakesASecondPageAndThePaperFollowsTheLocale) {
  if (!fixtures::ToolAvailable("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
  fixtures::TempDir dir;
  report::RunRecord r = SampleWipe();
  // Level 12 takes twelve passes; passes 4 to 12 get their patterns here, since SampleWipe filled
  // only the first three.
  r.wipe.level = 12;
  r.wipe.levelName = report::LevelName(12);
  for (int n = 4; n <= 12; ++n) {
    r.Pass(n)->pattern = report::PatternName(n, 12);
    r.Pass(n)->completed = true;
  }
  // Long notes and 200 more error ranges together push the page past its length.
  r.people.notes = std::string(1200, 'n');
  // Counting the range already in SampleWipe there are 201 ranges. If 64 are kept, they are that
  // one plus i = 0 to 62, so the last printed is 1,000,062,000–1,000,062,063 and 201 − 64 = 137
  // are left over.
  for (uint64_t i = 0; i < 200; ++i) r.errorRanges.Add(1'000'000'000 + i * 1000, 64);
  std::string pdf, error;
  ASSERT_TRUE(report::CertificatePdf(r, "fp", pdf, error)) << error;
  EXPECT_EQ(PdfPages(pdf, dir), 2);
  const std::string text = PdfText(pdf, dir);
  EXPECT_NE(text.find("1,000,062,000\u20131,000,062,063"), std::string::npos) << text;  // the last of the 64 kept
  EXPECT_NE(text.find("and 137 more ranges"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos);

  // The paper: Letter where the locale's paper is Letter, A4 elsewhere.
  struct Paper {
    const char* locale;
    const char* size;
  };
  // LC_ALL would override LC_PAPER, so it is saved, cleared for the loop and put back afterwards.
  const char* savedAll = std::getenv("LC_ALL");
  const std::string kept = savedAll ? savedAll : "";
  unsetenv("LC_ALL");
  for (const Paper p : {Paper{"en_US.UTF-8", "612 x 792 pts (letter)"}, Paper{"de_DE.UTF-8", "(A4)"},
                        Paper{"C", "(A4)"}}) {
    // Overwrites LC_PAPER in the process environment for each case; it is removed again after the
    // loop.
    setenv("LC_PAPER", p.locale, 1);
    ASSERT_TRUE(report::CertificatePdf(SampleWipe(), "fp", pdf, error)) << error;
    std::string size;
    // Only the page size line is wanted here; the page count is ignored.
    PdfPages(pdf, dir, &size);
    EXPECT_NE(size.find(p.size), std::string::npos) << p.locale << ": " << size;
  }
  unsetenv("LC_PAPER");
  if (savedAll) setenv("LC_ALL", kept.c_str(), 1);
}

// The user's key: made once, owner-only, never through a planted link.
// The batch's summary: every drive's row with its result and certificate,
// the batch's facts once, the mark as the worst drive's, and a table longer
// than a page going on to the next with its headings again.
TEST(BatchSummaryPdf, EveryDriveItsResultAndTheWorstMarkOverAsManyPagesAsNeeded) {
  if (!fixtures::ToolAvailable("pdftotext")) GTEST_SKIP() << "poppler-utils is not installed";
  fixtures::TempDir dir;
  // Builds a row from the sample wipe under a new letter: 'E' gives /dev/sde and serial SN-E. A
  // certificate name is set only for rows that ran.
  auto row = [](char letter, const std::string& result, bool ran) {
    report::BatchRow b;
    b.record = SampleWipe();
    b.record.drive.letter = letter;
    b.record.drive.path = std::string("/dev/sd") + static_cast<char>(letter - 'A' + 'a');
    b.record.drive.serial = std::string("SN-") + letter;
    b.record.ran = ran;
    b.result = result;
    if (ran) b.certificate = std::string("2026-12-11_144000_wipe_") + letter + "_SN-" + letter + ".json";
    return b;
  };
  std::vector<report::BatchRow> rows{row('E', report::kErased, true), row('F', report::kErasedWithErrors, true),
                                     row('G', "Not started", false)};
  std::string pdf, error;
  ASSERT_TRUE(report::BatchSummaryPdf(rows, "3f2a 91c0", pdf, error)) << error;
  EXPECT_EQ(PdfPages(pdf, dir), 1);
  std::string text = PdfText(pdf, dir);
  // The mark comes first in the text: the worst of the three.
  EXPECT_LT(text.find("Not started"), text.find("Drives")) << text;
  for (const char* field :
       {"Batch Erasure Summary", "3 drives wiped side by side", "bench-07", "Ann Tester", "Example Recycling Ltd",
        "3 Overwrites & Verify (DoD 5220-22M)", "/dev/sde", "SN-E", "29.3 GB", "Erased with errors", "01:02:05",
        "2026-12-11_144000_wipe_E_SN", "/dev/sdg", "none written", "3f2a 91c0"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
  }
  // Without the unstarted drive, the worst remaining result is "Erased with errors", so that
  // becomes the mark.
  rows.pop_back();
  ASSERT_TRUE(report::BatchSummaryPdf(rows, "fp", pdf, error)) << error;
  text = PdfText(pdf, dir);
  EXPECT_LT(text.find("Erased with errors"), text.find("Drives")) << text;

  // Sixty drives: more pages, each table with its headings, the last drive
  // on the last page.
  rows.clear();
  // Letters wrap after Z, so serials and certificate names repeat; only the last row's path is
  // unique.
  for (int i = 0; i < 60; ++i) rows.push_back(row(static_cast<char>('A' + i % 26), report::kErased, true));
  rows.back().record.drive.path = "/dev/the-last-one";
  ASSERT_TRUE(report::BatchSummaryPdf(rows, "fp", pdf, error)) << error;
  const int pages = PdfPages(pdf, dir);
  EXPECT_GE(pages, 2);
  text = PdfText(pdf, dir);
  EXPECT_NE(text.find("/dev/the-last-one"), std::string::npos) << text;
  EXPECT_NE(text.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos) << text;
  size_t headings = 0;
  // Counts every occurrence of the table's last column heading. It must appear once per page,
  // showing the headings are repeated on each page.
  for (size_t at = text.find("Certificate (JSON)"); at != std::string::npos; at = text.find("Certificate (JSON)", at + 1)) {
    ++headings;
  }
  EXPECT_EQ(headings, static_cast<size_t>(pages)) << text;
}

TEST(SigningKey, MadeOnceOwnerOnlyAndNeverThroughALink) {
  fixtures::TempDir home;
  // Points the per-user configuration at a temporary home, so the default key files are created
  // there.
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  report::SigningKey first, second;
  std::string error;
  // An empty path means the default key file: the first Load creates it and the second reads back
  // the same key.
  ASSERT_TRUE(report::SigningKey::Load("", first, error)) << error;
  ASSERT_TRUE(report::SigningKey::Load("", second, error)) << error;
  EXPECT_EQ(first.Public(), second.Public());
  struct stat st {};
  ASSERT_EQ(::stat(report::SigningKey::DefaultKeyFile().c_str(), &st), 0);
  // Permission bits only (mode & 0777): owner read and write for the key, owner-only for its
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(report::SigningKey::DefaultFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The public half beside it is what `certificate check --key` takes.
  report::PublicKey published{};
  // The public key file must parse to the same key the loaded secret has.
  ASSERT_TRUE(report::ParsePublicKey(fixtures::ReadFile(report::SigningKey::DefaultPublicKeyFile()), published));
  EXPECT_EQ(published, first.Public());

  // A key others may read is no secret: refused, not used.
  ASSERT_EQ(::chmod(report::SigningKey::DefaultKeyFile().c_str(), 0644), 0);
  // Load reports the required mode in its error text.
  EXPECT_FALSE(report::SigningKey::Load("", second, error));
  EXPECT_NE(error.find("0600"), std::string::npos) << error;

  // A link where the key should be: neither followed to read nor written.
  const std::string target = home.File("victim.txt");
  ASSERT_TRUE(fixtures::WriteFile(target, "precious"));
  // The key file is removed and replaced by a link to a file holding other data; Load must fail
  // without reading or overwriting the target.
  ASSERT_EQ(::unlink(report::SigningKey::DefaultKeyFile().c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), report::SigningKey::DefaultKeyFile().c_str()), 0);
  EXPECT_FALSE(report::SigningKey::Load("", second, error));
  EXPECT_EQ(fixtures::ReadFile(target), "precious");

  // An organisation's key file named in the settings signs instead.
  const report::SigningKey org = report::SigningKey::Generate();
  const std::string orgFile = home.File("org.key");
  // Written owner-only so it passes the same mode check that refused the 0644 key.
  ASSERT_TRUE(platform::WriteNewFile(orgFile, org.SecretKeyText(), 0600, error)) << error;
  ASSERT_TRUE(report::SigningKey::Load(orgFile, second, error)) << error;
  EXPECT_EQ(second.Public(), org.Public());
  unsetenv("XDG_CONFIG_HOME");
}

TEST(CertificateFiles, BothFilesNamedByTheRunNeverOverAnything) {
  fixtures::TempDir home;
  // The configuration goes to its own subfolder so the signing key is kept apart from the
  // certificate folder.
  setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
  report::CertificateOptions options;
  options.folder = home.File("certs");
  const report::RunRecord record = SampleWipe();
  const report::WrittenCertificate first = report::WriteCertificate(record, options);
  ASSERT_TRUE(first.ok) << first.warning;
  // Date and time of the start (UTC), the operation, the letter, the serial.
  EXPECT_EQ(first.jsonPath, options.folder + "/2026-12-11_144000_wipe_E_SN-4711-XY.json");
  EXPECT_EQ(first.pdfPath, options.folder + "/2026-12-11_144000_wipe_E_SN-4711-XY.pdf");
  EXPECT_EQ(report::CheckCertificate(fixtures::ReadFile(first.jsonPath)).status, report::CheckResult::kIntact);
  EXPECT_EQ(fixtures::ReadFile(first.pdfPath).rfind("%PDF-", 0), 0u);

  // A second certificate of the same second, and a link planted under the
  // next name: each gets a name of its own, the link's target is untouched.
  const std::string stem = first.jsonPath.substr(0, first.jsonPath.size() - 5);
  const std::string target = home.File("victim.txt");
  ASSERT_TRUE(fixtures::WriteFile(target, "precious"));
  // The "-2" name is taken by the link, so the second write must skip to "-3" rather than follow
  // it.
  ASSERT_EQ(::symlink(target.c_str(), (stem + "-2.json").c_str()), 0);
  const report::WrittenCertificate second = report::WriteCertificate(record, options);
  ASSERT_TRUE(second.ok) << second.warning;
  EXPECT_EQ(second.jsonPath, stem + "-3.json");
  EXPECT_EQ(second.pdfPath, stem + "-3.pdf");
  EXPECT_EQ(fixtures::ReadFile(target), "precious");
  // The second JSON is a file of its own: its content differs from the first's.
  EXPECT_NE(fixtures::ReadFile(first.jsonPath), fixtures::ReadFile(second.jsonPath));

  // A folder that cannot be made: a warning, nothing else.
  options.folder = target + "/certs";
  const report::WrittenCertificate failed = report::WriteCertificate(record, options);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.warning.find(target), std::string::npos) << failed.warning;
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
