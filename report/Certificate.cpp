/*
 * Turns a run record into a signed JSON certificate and checks such certificates. RecordJson and
 * its helpers map each section of the record onto nested JSON objects, with a fresh random
 * certificate id on every call. CertificateJson passes the result through Compact, signs those
 * compact bytes and then attaches a signature object. CanonicalBytes rebuilds the same compact
 * bytes from a certificate's text by dropping that signature member. CheckCertificate tests
 * format, key, signature, fingerprint and the optional expected key in that order, and stops at
 * the first failure.
 */
#include "report/Certificate.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace report {
namespace {

using nlohmann::json;

// Used in place of an empty vendor, model, serial or transport, so those JSON fields are never
// empty strings.
constexpr const char kNotReported[] = "not reported";

// Each range becomes an object with first and last sectors, both included. Only the ranges the
// list holds are written, so a range count written beside the array can be larger than the array's
// length.
json Ranges(const RangeList& list) {
  json out = json::array();
  for (const SectorRange& r : list.Ranges()) out.push_back({{"first", r.first}, {"last", r.last}});
  return out;
}

std::string OrNotReported(const std::string& s) { return s.empty() ? kNotReported : s; }

json DriveJson(const DriveSection& d) {
  // A rotational flag that was not reported is written as null rather than false, so readers can
  // tell "unknown" apart from "solid state".
  json rotational = nullptr;
  if (d.rotational) rotational = *d.rotational;
  // The letter gets a colon after it, so 'D' becomes "D:".
  return {{"letter", std::string(1, d.letter) + ":"},
          {"path", d.path},
          {"vendor", OrNotReported(d.vendor)},
          {"model", OrNotReported(d.model)},
          {"serial", OrNotReported(d.serial)},
          {"size_bytes", d.sizeBytes},
          {"logical_sector_size", d.logicalSectorSize},
          {"transport", OrNotReported(d.transport)},
          {"rotational", rotational}};
}

json MethodJson(const RunRecord& r) {
  const WipeSection& w = r.wipe;
  json passes = json::array();
  for (const PassRecord& p : w.passes) {
    // read_back_result is null for any pass that did no read-back, whatever readBackResult holds.
    json readBack = nullptr;
    if (p.readBack) readBack = p.readBackResult;
    passes.push_back({{"number", p.number},
                      {"pattern", p.pattern},
                      {"completed", p.completed},
                      {"bytes_written", p.bytesWritten},
                      {"write_errors", p.writeErrors},
                      {"read_back", p.readBack},
                      {"read_back_result", readBack}});
  }
  // coverage_note is derived from the drive section, not the wipe section. The four format fields
  // are nested in one object.
  return {{"level", w.level},
          {"level_name", w.levelName},
          {"category", w.category},
          {"coverage_note", CoverageNote(r.drive)},
          {"passes", passes},
          {"format",
           {{"requested", w.formatRequested},
            {"result", w.formatResult},
            {"file_system", w.fileSystem},
            {"label", w.label}}}};
}

json VerificationJson(const VerifySection& v) {
  // unit is "cluster" only when more than one sector makes a unit: sectorsPerUnit 8 gives
  // "cluster", while 1 or 0 gives "sector".
  return {{"scan", v.sampled ? "sampled" : "full"},
          {"sectors_read", v.sectorsRead},
          {"total_sectors", v.totalSectors},
          {"file_system_found", v.fileSystem},
          {"unit", v.sectorsPerUnit > 1 ? "cluster" : "sector"},
          {"sectors_per_unit", v.sectorsPerUnit},
          {"units_judged", v.unitsJudged},
          {"dirty_units", v.dirtyUnits},
          {"dirty_sectors", v.dirtyRanges.SectorCount()},
          {"dirty_ranges", Ranges(v.dirtyRanges)},
          {"dirty_range_count", v.dirtyRanges.RangeCount()},
          {"read_errors", v.readErrors},
          {"no_readable_reference", v.unreadable}};
}

json RecordJson(const RunRecord& r) {
  // An end time at or before the start gives 0 ms, never a negative duration.
  const int64_t durationMs = r.endMs > r.startMs ? r.endMs - r.startMs : 0;
  const uint64_t moved = r.bytesWritten + r.bytesRead;
  // Bytes per second over written plus read bytes. For example, 3,000,000 bytes moved in 1,500 ms
  // gives 2,000,000. A duration of zero gives a rate of 0 instead of a division by zero.
  const uint64_t rate =
      durationMs > 0 ? static_cast<uint64_t>(static_cast<double>(moved) * 1000.0 / static_cast<double>(durationMs)) : 0;
  // 16 random bytes become a 32-digit hex id. The id changes on every call, so building the same
  // record twice gives two different ids and two different signatures.
  uint8_t id[16];
  randombytes_buf(id, sizeof id);
  // Two hex digits per byte, plus the terminating null that sodium_bin2hex writes.
  char hex[sizeof id * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, id, sizeof id);
  // duration_seconds uses integer division, so 1,999 ms is written as 1. The tool name is fixed
  // text; only its version and build stamp come from the host section.
  json out = {{"format", kCertificateFormat},
              {"format_version", kCertificateVersion},
              {"certificate_id", hex},
              {"operation", r.kind == RunRecord::Kind::kWipe ? "wipe" : "verify"},
              {"drive", DriveJson(r.drive)},
              {"host",
               {{"name", r.host.hostName},
                {"operating_system", r.host.operatingSystem},
                {"tool", "Nullifex"},
                {"tool_version", r.host.toolVersion},
                {"build_stamp", r.host.buildStamp}}},
              {"people",
               {{"operator", r.people.operatorName},
                {"organisation", r.people.organisation},
                {"asset_tag", r.people.assetTag},
                {"notes", r.people.notes}}},
              {"run",
               {{"started_utc", IsoUtc(r.startMs)},
                {"ended_utc", IsoUtc(r.endMs)},
                {"duration_seconds", durationMs / 1000},
                {"bytes_written", r.bytesWritten},
                {"bytes_read", r.bytesRead},
                {"average_rate_bytes_per_second", rate},
                {"error_count", r.errorCount},
                {"error_ranges", Ranges(r.errorRanges)},
                {"error_range_count", r.errorRanges.RangeCount()},
                {"error_code", r.errorCode},
                {"result", r.result}}}};
  // Exactly one of "method" or "verification" is added, chosen by kind. A verify record's wipe
  // section is never written.
  if (r.kind == RunRecord::Kind::kWipe) {
    out["method"] = MethodJson(r);
  } else {
    out["verification"] = VerificationJson(r.verify);
  }
  return out;
}

// Compact, members sorted by name (the library keeps objects sorted), bytes
// that are not UTF-8 replaced: the same text for the same values wherever
// it is made.
std::string Compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string CertificateJson(const RunRecord& record, const SigningKey& key) {
  // Built, written out and read back once, so the bytes signed are the ones
  // a checker rebuilds from the file.
  json body = json::parse(Compact(RecordJson(record)));
  // The signature covers the body before the signature member exists. CanonicalBytes strips that
  // member again to get back the same bytes.
  const std::string signature = key.Sign(Compact(body));
  // The public key and its fingerprint travel inside the certificate, so a checker needs no
  // separate key file and can still compare against an expected key.
  body["signature"] = {{"algorithm", "Ed25519"},
                       {"public_key", PublicKeyText(key.Public())},
                       {"key_fingerprint", Fingerprint(key.Public())},
                       {"value", signature}};
  // Indented two spaces for readers, with a closing newline. The layout can be anything here,
  // because checkers rebuild the compact form before verifying.
  return body.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Parses without exceptions: malformed text or a JSON value that is not an object gives an empty
// string instead of throwing.
std::string CanonicalBytes(const std::string& jsonText) {
  json j = json::parse(jsonText, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  // Erasing a member that is absent does nothing, so an object with no signature still yields its
  // canonical bytes.
  j.erase("signature");
  return Compact(j);
}

// status stays kUnreadable until the text is known to be one of these certificates. After that
// point every failure reports kAltered, and only passing every check sets kIntact.
CheckResult CheckCertificate(const std::string& jsonText, const PublicKey* expected) {
  CheckResult result;
  const json j = json::parse(jsonText, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    result.message = "not a JSON document";
    return result;
  }
  const auto format = j.find("format");
  if (format == j.end() || !format->is_string() || *format != kCertificateFormat) {
    result.message = "not an erasure certificate of this program";
    return result;
  }
  // From here on the document claims to be a certificate, so each later failure counts as
  // alteration rather than unreadable input.
  result.status = CheckResult::kAltered;
  const auto signature = j.find("signature");
  if (signature == j.end() || !signature->is_object()) {
    result.message = "the certificate carries no signature";
    return result;
  }
  // Reads one string member of the signature object. A member that is missing or not a string
  // reads as empty text, which fails the comparisons below.
  const auto text = [&](const char* name) {
    const auto it = signature->find(name);
    return it != signature->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The algorithm name must match exactly and the key text must parse before any verification is
  // attempted.
  PublicKey key{};
  if (text("algorithm") != "Ed25519" || !ParsePublicKey(text("public_key"), key)) {
    result.message = "the signature names no Ed25519 key";
    return result;
  }
  // The fingerprint is computed from the embedded key, not copied from the file, so the result
  // carries it even when a later check fails.
  result.fingerprint = Fingerprint(key);
  // Verifies over canonical bytes rebuilt from the text, so re-indenting the file or reordering
  // its members leaves the signed bytes the same.
  if (!VerifySignature(key, CanonicalBytes(jsonText), text("value"))) {
    result.message = "the certificate has been altered since it was signed, or its signature replaced";
    return result;
  }
  // Checked after the signature because key_fingerprint lies inside the unsigned signature member,
  // so it can be wrong even when the body is intact.
  if (text("key_fingerprint") != result.fingerprint) {
    result.message = "the fingerprint written beside the key is not the key's";
    return result;
  }
  // When an expected key is given, a valid signature from a different key still counts as
  // kAltered.
  if (expected && *expected != key) {
    result.message = "intact, but signed by key " + result.fingerprint + ", not by the key given (" +
                     Fingerprint(*expected) + ")";
    return result;
  }
  result.status = CheckResult::kIntact;
  result.message = "intact, signed by key " + result.fingerprint;
  return result;
}

}  // namespace report
