#include "verify/NtfsLayout.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/LeBytes.h"

bool ReadNtfsBoot(std::span<const uint8_t> boot, NtfsBoot& out) {
  NtfsBoot b;
  if (!le::U16(boot, 0x0B, b.bytesPerSector) || !le::U8(boot, 0x0D, b.sectorsPerCluster) ||
      !le::U64(boot, 0x28, b.totalSectors) || !le::U64(boot, 0x30, b.mftCluster) ||
      !le::U8(boot, 0x40, b.clustersPerMftRecord)) {
    return false;
  }
  out = b;
  return true;
}

NtfsGeometry NtfsGeometryOf(const NtfsBoot& boot) {
  NtfsGeometry g;
  const uint32_t bps = boot.bytesPerSector;
  if (bps == 0 || bps % 512 != 0 || bps > 4096) return g;
  const uint32_t clusterSectors = NtfsClusterSectors(boot.sectorsPerCluster);
  if (clusterSectors == 0 || uint64_t{clusterSectors} * bps > kMaxNtfsClusterBytes) return g;
  const uint32_t factor = bps / 512;
  g.clusterSectors = clusterSectors;
  g.sectorsPerCluster = clusterSectors * factor;
  g.clusterBytes = clusterSectors * bps;
  g.clusterCount = boot.totalSectors / clusterSectors;
  // A hostile MFT cluster is kept from wrapping; reads there simply fail.
  const uint64_t limit = UINT64_MAX / g.sectorsPerCluster;
  g.firstMftSector = boot.mftCluster > limit ? UINT64_MAX : boot.mftCluster * g.sectorsPerCluster;
  // Records of one cluster or more are counted in clusters, smaller ones as
  // a power of two of bytes.
  const uint8_t raw = boot.clustersPerMftRecord;
  const uint64_t recordBytes = raw == 0 ? 0 : raw < 0x80 ? uint64_t{raw} * g.clusterBytes
                                        : (256u - raw) < 32 ? uint64_t{1} << (256u - raw) : 0;
  g.mftRecordBytes = IsPlausibleRecordSize(static_cast<uint32_t>(std::min<uint64_t>(recordBytes, UINT32_MAX)))
                         ? static_cast<uint32_t>(recordBytes)
                         : 0;
  g.valid = true;
  return g;
}

bool ReadMftRecordHeader(std::span<const uint8_t> firstSector, MftRecordHeader& out) {
  MftRecordHeader h;
  if (!le::U16(firstSector, 0x14, h.firstAttribute) || !le::U16(firstSector, 0x16, h.flags) ||
      !le::U32(firstSector, 0x1C, h.allocatedSize)) {
    return false;
  }
  h.signature = firstSector[0] == 'F' && firstSector[1] == 'I' && firstSector[2] == 'L' &&
                firstSector[3] == 'E';
  out = h;
  return true;
}

bool IsPlausibleRecordSize(uint32_t allocatedSize) {
  return allocatedSize != 0 && allocatedSize % 512 == 0 && allocatedSize <= kMaxMftRecordBytes;
}

bool ApplyUpdateSequence(std::span<uint8_t> record) {
  // The update sequence array (offset at 0x04, count at 0x06) holds the
  // sequence number and then the saved last two bytes of every 512-byte
  // stride; the array itself must sit in the first stride, before its end.
  uint16_t usaOffset, usaCount;
  if (!le::U16(record, 0x04, usaOffset) || !le::U16(record, 0x06, usaCount)) return false;
  if (record.size() == 0 || record.size() % 512 != 0) return false;
  const size_t strides = record.size() / 512;
  if (usaCount != strides + 1) return false;
  if (size_t{usaOffset} + size_t{usaCount} * 2 > 510) return false;
  uint16_t usn;
  if (!le::U16(record, usaOffset, usn)) return false;
  // Every stride is checked before any is changed.
  for (size_t i = 0; i < strides; ++i) {
    uint16_t tail;
    if (!le::U16(record, i * 512 + 510, tail) || tail != usn) return false;
  }
  for (size_t i = 0; i < strides; ++i) {
    record[i * 512 + 510] = record[usaOffset + 2 + 2 * i];
    record[i * 512 + 511] = record[usaOffset + 3 + 2 * i];
  }
  return true;
}

AttributeWalker::AttributeWalker(std::span<const uint8_t> record, uint16_t firstAttribute)
    : record_(record), next_(firstAttribute), done_(firstAttribute == 0) {}

bool AttributeWalker::Next(AttributeView& out) {
  if (done_) return false;
  done_ = true;  // until this attribute is accepted
  const uint64_t end = record_.size();
  uint32_t type;
  if (next_ >= end || !le::U32(record_, static_cast<size_t>(next_), type)) return false;
  if (type == kAttrEnd) return false;
  uint32_t length;
  if (!le::U32(record_, static_cast<size_t>(next_) + 4, length)) return false;
  const bool endMarker = (type & 0x80000000u) != 0;
  if (!endMarker && next_ + length >= end) return false;
  if (length < 16) {
    damaged_ = true;
    return false;
  }
  AttributeView a;
  a.offset = static_cast<uint32_t>(next_);
  a.type = type;
  a.length = length;
  const uint64_t stop = next_ + length < end ? next_ + length : end;
  a.bytes = record_.subspan(static_cast<size_t>(next_), static_cast<size_t>(stop - next_));
  uint8_t nonResident = 0;
  if (!le::U8(a.bytes, 0x08, nonResident)) {
    damaged_ = true;
    return false;
  }
  a.nonResident = nonResident != 0;
  out = a;
  next_ += length;
  done_ = false;
  return true;
}

bool ReadNonResidentSizes(const AttributeView& attr, uint64_t& allocatedSize, uint64_t& dataSize) {
  uint64_t a, d;
  if (!le::U64(attr.bytes, 0x28, a) || !le::U64(attr.bytes, 0x30, d)) return false;
  allocatedSize = a;
  dataSize = d;
  return true;
}

bool ReadFirstRun(const AttributeView& attr, FirstRun& out) {
  uint16_t runOffset;
  uint8_t header;
  if (!le::U16(attr.bytes, 0x20, runOffset) || !le::U8(attr.bytes, runOffset, header)) return false;
  FirstRun run;
  if (header == 0) {
    out = run;
    return true;
  }
  const size_t lengthWidth = header & 0x0F;
  const size_t offsetWidth = header >> 4;
  uint64_t length, offset;
  const size_t at = size_t{runOffset} + 1;
  if (!le::ReadUnsigned(attr.bytes, at, lengthWidth, length) ||
      !le::ReadUnsigned(attr.bytes, at + lengthWidth, offsetWidth, offset)) {
    return false;
  }
  if (length > UINT32_MAX || offset > UINT32_MAX) return false;
  uint8_t following;
  if (!le::U8(attr.bytes, at + lengthWidth + offsetWidth, following)) return false;
  run.present = true;
  run.sparse = offsetWidth == 0;
  run.length = static_cast<uint32_t>(length);
  run.offset = static_cast<uint32_t>(offset);
  run.secondRunFollows = following != 0;
  out = run;
  return true;
}

bool FileNameMatches(const AttributeView& attr, std::string_view expected) {
  uint16_t valueOffset;
  uint8_t length;
  if (attr.nonResident || !le::U16(attr.bytes, 0x14, valueOffset) ||
      !le::U8(attr.bytes, size_t{valueOffset} + 0x40, length)) {
    return false;
  }
  if (length > expected.size()) return false;
  const size_t name = size_t{valueOffset} + 0x42;
  if (!le::Fits(attr.bytes, name, size_t{length} * 2)) return false;
  for (size_t i = 0; i < length; ++i) {
    uint16_t unit;
    if (!le::U16(attr.bytes, name + 2 * i, unit)) return false;
    if (unit != static_cast<unsigned char>(expected[i])) return false;
  }
  return true;
}

RunListReader::RunListReader(const AttributeView& attr) {
  uint16_t runOffset;
  if (!le::U16(attr.bytes, 0x20, runOffset) || runOffset > attr.bytes.size()) {
    damaged_ = done_ = true;
    return;
  }
  bytes_ = attr.bytes;
  at_ = runOffset;
}

bool RunListReader::Next(DataRun& out) {
  if (done_) return false;
  done_ = true;  // until this run is accepted
  uint8_t header;
  if (!le::U8(bytes_, at_, header)) {
    damaged_ = true;
    return false;
  }
  if (header == 0) return false;
  const size_t lengthWidth = header & 0x0F;
  const size_t offsetWidth = header >> 4;
  uint64_t length, offset;
  if (!le::ReadUnsigned(bytes_, at_ + 1, lengthWidth, length) ||
      !le::ReadUnsigned(bytes_, at_ + 1 + lengthWidth, offsetWidth, offset) || length == 0 ||
      length > (uint64_t{1} << 62)) {
    damaged_ = true;
    return false;
  }
  DataRun run;
  run.length = length;
  run.sparse = offsetWidth == 0;
  if (!run.sparse) {
    // The offset is a signed number of offsetWidth bytes.
    int64_t delta;
    if (offsetWidth < 8 && (offset >> (8 * offsetWidth - 1)) != 0) {
      delta = static_cast<int64_t>(offset | (~uint64_t{0} << (8 * offsetWidth)));
    } else {
      delta = static_cast<int64_t>(offset);
    }
    if ((delta > 0 && lcn_ > INT64_MAX - delta) || lcn_ + delta < 0) {
      damaged_ = true;
      return false;
    }
    lcn_ += delta;
    run.lcn = static_cast<uint64_t>(lcn_);
  }
  at_ += 1 + lengthWidth + offsetWidth;
  out = run;
  done_ = false;
  return true;
}

bool ReadFileNameKey(std::span<const uint8_t> value, FileNameKey& out) {
  uint64_t parent;
  uint8_t length, nameSpace;
  if (!le::U64(value, 0x00, parent) || !le::U8(value, 0x40, length) || !le::U8(value, 0x41, nameSpace) ||
      !le::Fits(value, 0x42, size_t{length} * 2)) {
    return false;
  }
  out.parentRecord = parent & 0xFFFFFFFFFFFFull;
  out.nameSpace = nameSpace;
  out.name = value.subspan(0x42, size_t{length} * 2);
  return true;
}

bool FileNameIs(const FileNameKey& key, std::string_view ascii) {
  if (key.name.size() != ascii.size() * 2) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (key.name[2 * i] != static_cast<uint8_t>(ascii[i]) || key.name[2 * i + 1] != 0) return false;
  }
  return true;
}

bool ReadIndexHeader(std::span<const uint8_t> node, size_t at, IndexHeader& out) {
  IndexHeader h;
  if (!le::U32(node, at, h.entriesOffset) || !le::U32(node, at + 4, h.bytesInUse) ||
      !le::U32(node, at + 8, h.bytesAllocated)) {
    return false;
  }
  out = h;
  return true;
}

bool IndexEntryWalker::Next(IndexEntryView& out) {
  if (done_) return false;
  done_ = true;  // until this entry is accepted
  uint64_t reference;
  uint16_t length, keyLength, flags;
  if (!le::U64(entries_, at_, reference) || !le::U16(entries_, at_ + 8, length) ||
      !le::U16(entries_, at_ + 10, keyLength) || !le::U16(entries_, at_ + 12, flags) || length < 16 ||
      length % 8 != 0 || !le::Fits(entries_, at_, length) || size_t{keyLength} + 16 > length) {
    damaged_ = true;
    return false;
  }
  IndexEntryView e;
  e.fileRecord = reference & 0xFFFFFFFFFFFFull;
  e.length = length;
  e.flags = flags;
  if (!e.Last()) e.key = entries_.subspan(at_ + 16, keyLength);
  at_ += length;
  out = e;
  done_ = e.Last();
  return true;
}

bool AttributeNameIs(const AttributeView& attr, std::string_view ascii) {
  uint8_t length;
  uint16_t offset;
  if (!le::U8(attr.bytes, 0x09, length) || length != ascii.size()) return false;
  if (length == 0) return true;
  if (!le::U16(attr.bytes, 0x0A, offset) || !le::Fits(attr.bytes, offset, size_t{length} * 2)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (attr.bytes[offset + 2 * i] != static_cast<uint8_t>(ascii[i]) || attr.bytes[offset + 2 * i + 1] != 0) {
      return false;
    }
  }
  return true;
}

bool IsTxfContainerName(std::string_view name) {
  static constexpr std::string_view kPrefix = "$TxfLogContainer";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Names a formatter writes into the system files' records and log: the
// system files, $Extend's members and Windows' own files, the streams and
// indexes they hold, and the attribute types $AttrDef lists.
bool IsFormatterName(std::string_view text) {
  static constexpr const char* kNames[] = {
      "$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", "$Bitmap", "$Boot", "$BadClus", "$Secure", "$UpCase",
      "$Extend", "$Quota", "$ObjId", "$Reparse", "$UsnJrnl", "$RmMetadata", "$Repair", "$TxfLog", "$Txf", "$Tops",
      "$TxfLog.blf", "$TxfLogContainer", "$Deleted", "System Volume Information", "IndexerVolumeGuid",
      "WPSettings.dat", "$I30", "$SDS", "$SDH", "$SII", "$Bad", "$Info", "$TXF_DATA", "$Corrupt", "$Verify",
      "$Config", "$STANDARD_INFORMATION", "$ATTRIBUTE_LIST", "$FILE_NAME", "$OBJECT_ID", "$SECURITY_DESCRIPTOR",
      "$VOLUME_NAME", "$VOLUME_INFORMATION", "$DATA", "$INDEX_ROOT", "$INDEX_ALLOCATION", "$BITMAP",
      "$REPARSE_POINT", "$EA_INFORMATION", "$EA", "$PROPERTY_SET", "$LOGGED_UTILITY_STREAM", "$VOLUME_VERSION",
      "$SYMBOLIC_LINK", "NTFS"};
  auto matches = [](std::string_view run) {
    for (std::string_view name : kNames) {
      // The name, or the part of it a log record or a shortened attribute
      // list left; or the name with a character or two of what follows it
      // in the record. A container of the transaction log is numbered.
      if (name.find(run) != std::string_view::npos ||
          (run.size() > name.size() && run.compare(0, name.size(), name) == 0 && run.size() - name.size() <= 2)) {
        return true;
      }
    }
    return IsTxfContainerName(run);
  };
  return matches(text) || (text.size() > 1 && matches(text.substr(1)));
}

// Text in a region a formatter fills with structures: a run of UTF-16
// characters holding at least four letters that is not a name the
// formatter writes, or a run of ten printable single-byte characters.
// Binary fields make shorter runs by chance (16-bit counts read as "(0X0").
// The offset of the first, or the span's size.
size_t FirstForeignText(std::span<const uint8_t> bytes) {
  auto printable = [](uint8_t b) { return b >= 0x20 && b < 0x7F; };
  for (size_t parity = 0; parity < 2; ++parity) {
    for (size_t i = parity; i + 1 < bytes.size();) {
      size_t n = 0, letters = 0;
      std::string run;
      while (i + 2 * n + 1 < bytes.size() && printable(bytes[i + 2 * n]) && bytes[i + 2 * n + 1] == 0) {
        const char c = static_cast<char>(bytes[i + 2 * n]);
        letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        run += c;
        ++n;
      }
      if (letters >= 4 && !IsFormatterName(run)) return i;
      i += n > 0 ? 2 * n : 2;
    }
  }
  for (size_t i = 0; i < bytes.size();) {
    size_t n = 0;
    while (i + n < bytes.size() && printable(bytes[i + n])) ++n;
    if (n >= 10) return i;
    i += n + 1;
  }
  return bytes.size();
}

// The slack of a record in use: past its used bytes, zeros as mkntfs leaves
// it, or what Windows leaves when it rewrote the record's attributes
// shorter: the old tail of the list, ending in an old end marker, holding
// no text but the formatter's names.
bool RecordSlackClean(std::span<const uint8_t> record) {
  uint32_t inUse;
  if (!le::U32(record, 0x18, inUse) || inUse > record.size()) return false;
  const std::span<const uint8_t> slack = record.subspan(inUse);
  size_t last = slack.size();
  while (last > 0 && slack[last - 1] == 0) --last;
  if (last == 0) return true;
  if (last < 4 || slack[last - 1] != 0xFF || slack[last - 2] != 0xFF || slack[last - 3] != 0xFF ||
      slack[last - 4] != 0xFF) {
    return false;
  }
  return FirstForeignText(slack) == slack.size();
}

uint32_t SecurityDescriptorHash(std::span<const uint8_t> descriptor) {
  uint32_t hash = 0;
  for (size_t at = 0; at + 4 <= descriptor.size(); at += 4) {
    uint32_t word = 0;
    (void)le::U32(descriptor, at, word);
    hash = ((hash << 3) | (hash >> 29)) + word;
  }
  return hash;
}

namespace {

// The SID at `at` is the local system's.
bool SystemSidAt(std::span<const uint8_t> descriptor, size_t at) {
  uint8_t revision = 0, count = 0;
  uint64_t authority = 0;
  if (!le::U8(descriptor, at, revision) || !le::U8(descriptor, at + 1, count) || revision != 1 ||
      !le::Fits(descriptor, at + 2, 6)) {
    return false;
  }
  for (size_t i = 0; i < 6; ++i) authority = authority << 8 | descriptor[at + 2 + i];  // big-endian
  uint32_t first = 0;
  return authority == 5 && count == 1 && le::U32(descriptor, at + 8, first) && first == 18;
}

bool AclNamesOnlySystem(std::span<const uint8_t> descriptor, uint32_t at) {
  uint16_t size = 0, count = 0;
  if (!le::U16(descriptor, size_t{at} + 2, size) || !le::U16(descriptor, size_t{at} + 4, count) ||
      !le::Fits(descriptor, at, size) || size < 8) {
    return false;
  }
  const std::span<const uint8_t> acl = descriptor.subspan(at, size);
  size_t entry = 8;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    uint16_t entrySize = 0;
    if (!le::U8(acl, entry, type) || !le::U16(acl, entry + 2, entrySize) || entrySize < 16 ||
        !le::Fits(acl, entry, entrySize)) {
      return false;
    }
    // Allowed, denied, audit and alarm entries: a mask and then the SID.
    if (type > 3 || !SystemSidAt(acl.subspan(entry, entrySize), 8)) return false;
    entry += entrySize;
  }
  return true;
}

}  // namespace

bool DescriptorNamesOnlySystem(std::span<const uint8_t> descriptor) {
  uint8_t revision = 0;
  uint16_t control = 0;
  uint32_t owner = 0, group = 0, sacl = 0, dacl = 0;
  if (!le::U8(descriptor, 0, revision) || !le::U16(descriptor, 2, control) || !le::U32(descriptor, 4, owner) ||
      !le::U32(descriptor, 8, group) || !le::U32(descriptor, 12, sacl) || !le::U32(descriptor, 16, dacl) ||
      revision != 1) {
    return false;
  }
  if (owner != 0 && !SystemSidAt(descriptor, owner)) return false;
  if (group != 0 && !SystemSidAt(descriptor, group)) return false;
  // The lists count only when the control bits say they are present.
  if ((control & 0x10) != 0 && sacl != 0 && !AclNamesOnlySystem(descriptor, sacl)) return false;
  if ((control & 0x04) != 0 && dacl != 0 && !AclNamesOnlySystem(descriptor, dacl)) return false;
  return true;
}

void AddNonZeroSectors(std::span<const uint8_t> bytes, size_t from, size_t to, std::vector<ByteRange>& out) {
  to = std::min(to, bytes.size());
  while (from < to) {
    const size_t sectorEnd = std::min(to, (from / 512 + 1) * 512);
    if (std::any_of(bytes.begin() + from, bytes.begin() + sectorEnd, [](uint8_t b) { return b != 0; })) {
      out.push_back({from, sectorEnd - from});
    }
    from = sectorEnd;
  }
}

std::vector<ByteRange> ForeignSdsRanges(std::span<const uint8_t> block, uint64_t blockOffset,
                                        const std::function<bool(uint32_t id)>& kept, uint32_t newestKept,
                                        std::vector<SdsEntryHeader>* keptEntries) {
  std::vector<ByteRange> out;
  constexpr size_t kHeader = 20;
  size_t at = 0;
  while (at < block.size()) {
    uint32_t hash = 0, id = 0, length = 0;
    uint64_t offset = 0;
    if (!le::U32(block, at, hash) || !le::U32(block, at + 4, id) || !le::U64(block, at + 8, offset) ||
        !le::U32(block, at + 16, length) || (hash == 0 && id == 0 && offset == 0 && length == 0)) {
      // Past the last entry (or too near the end for another): nothing.
      AddNonZeroSectors(block, at, block.size(), out);
      break;
    }
    // A descriptor is at least its 20-byte header; an entry must say where
    // it is and fit the block.
    if (offset != blockOffset + at || length < 2 * kHeader || length > block.size() - at) {
      out.push_back({at, block.size() - at});
      break;
    }
    const std::span<const uint8_t> descriptor = block.subspan(at + kHeader, length - kHeader);
    if (SecurityDescriptorHash(descriptor) != hash ||
        !(kept(id) || (id <= newestKept && DescriptorNamesOnlySystem(descriptor)))) {
      out.push_back({at, length});
    } else if (keptEntries != nullptr) {
      keptEntries->push_back({hash, id, offset, length});
    }
    const size_t end = at + length;
    const size_t next = std::min(block.size(), (end + 15) / 16 * 16);
    AddNonZeroSectors(block, end, next, out);
    at = next;
  }
  return out;
}

std::vector<size_t> ForeignSecureIndexEntries(std::span<const uint8_t> node, SecureIndex index,
                                              std::span<const SdsEntryHeader> descriptors) {
  std::vector<size_t> out;
  IndexHeader header;
  if (!ReadIndexHeader(node, 0, header) || header.entriesOffset < 0x10 || header.entriesOffset > header.bytesInUse ||
      header.bytesInUse > node.size()) {
    out.push_back(0);
    return out;
  }
  // The key: the id, or the hash and the id; the data: the descriptor's
  // header, and on $SDH four bytes of padding ("II" as Windows and mkntfs
  // write it, or zeros).
  const bool byHash = index == SecureIndex::kByHash;
  const uint16_t keyLength = byHash ? 8 : 4;
  const uint16_t dataOffset = 0x10 + keyLength;
  const size_t plainLength = byHash ? 0x30 : 0x28;
  size_t at = header.entriesOffset;
  bool last = false;
  while (!last && at < header.bytesInUse) {
    const std::span<const uint8_t> rest = node.subspan(at, header.bytesInUse - at);
    uint16_t offset = 0, length = 0, entryLength = 0, entryKey = 0, flags = 0, reserved16 = 0;
    uint32_t reserved = 0;
    if (!le::U16(rest, 0, offset) || !le::U16(rest, 2, length) || !le::U32(rest, 4, reserved) ||
        !le::U16(rest, 8, entryLength) || !le::U16(rest, 10, entryKey) || !le::U16(rest, 12, flags) ||
        !le::U16(rest, 14, reserved16) || flags > 3 || reserved != 0 || reserved16 != 0) {
      out.push_back(at);
      return out;
    }
    last = (flags & 2) != 0;
    // An entry with a child node ends in the child's block number.
    const size_t child = (flags & 1) != 0 ? 8 : 0;
    bool clean = entryLength == (last ? 0x10 : plainLength) + child && entryLength <= rest.size();
    if (clean && last) {
      clean = offset == 0 && length == 0 && entryKey == 0;
    } else if (clean) {
      SdsEntryHeader data;
      uint32_t keyId = 0, keyHash = 0, padding = 0;
      clean = offset == dataOffset && length == 20 && entryKey == keyLength && le::U32(rest, offset, data.hash) &&
              le::U32(rest, offset + 4, data.id) && le::U64(rest, offset + 8, data.offset) &&
              le::U32(rest, offset + 16, data.length) && le::U32(rest, byHash ? 0x14 : 0x10, keyId) &&
              le::U32(rest, 0x10, keyHash) && keyId == data.id && (!byHash || keyHash == data.hash) &&
              std::find(descriptors.begin(), descriptors.end(), data) != descriptors.end();
      if (clean && byHash) clean = le::U32(rest, 0x2C, padding) && (padding == 0 || padding == 0x00490049);
    }
    uint64_t vcn = 0;
    if (clean && child != 0) clean = le::U64(rest, entryLength - 8, vcn) && vcn <= UINT32_MAX;
    if (!clean) {
      // The entries after a spoilt one cannot be told apart.
      out.push_back(at);
      return out;
    }
    at += entryLength;
  }
  if (!last) {
    out.push_back(at);
    return out;
  }
  // Past the entries in use, as the index leaves a node: zeros.
  std::vector<ByteRange> slack;
  AddNonZeroSectors(node, header.bytesInUse, std::max<size_t>(header.bytesAllocated, header.bytesInUse), slack);
  for (const ByteRange& r : slack) out.push_back(r.offset);
  return out;
}

size_t BootLoaderTableBytes(std::span<const uint8_t> boot, std::span<const uint8_t> loader) {
  constexpr size_t kCodeFrom = 0x54, kCodeTo = 0x1FE;
  if (boot.size() < 512 || boot[510] != 0x55 || boot[511] != 0xAA ||
      std::all_of(boot.begin() + kCodeFrom, boot.begin() + kCodeTo, [](uint8_t b) { return b == 0; })) {
    return 0;
  }
  uint16_t nameLength = 0, indexLength = 0;
  if (!le::U16(loader, 0, nameLength) || nameLength == 0 || nameLength > 12) return 0;
  size_t at = 2;
  for (uint16_t i = 0; i < nameLength; ++i, at += 2) {
    uint16_t unit = 0;
    if (!le::U16(loader, at, unit) || unit < 'A' || unit > 'Z') return 0;
  }
  if (!le::U16(loader, at, indexLength) || indexLength != 4) return 0;
  at += 2;
  for (char c : std::string_view("$I30")) {
    uint16_t unit = 0;
    if (!le::U16(loader, at, unit) || unit != static_cast<uint8_t>(c)) return 0;
    at += 2;
  }
  return at;
}

bool LoaderSectorReadsAsCode(std::span<const uint8_t> sector, size_t skip) {
  std::array<bool, 256> seen{};
  size_t distinct = 0;
  for (uint8_t b : sector) {
    distinct += seen[b] ? 0 : 1;
    seen[b] = true;
  }
  const std::span<const uint8_t> text = sector.subspan(std::min(skip, sector.size()));
  return distinct <= kMostDistinctBytesInCode && FirstForeignText(text) == text.size();
}

bool ReadLogRestart(std::span<const uint8_t> page, LogRestart& out) {
  uint16_t area = 0;
  LogRestart r;
  if (!le::U16(page, 0x18, area) || !le::U64(page, size_t{area}, r.currentLsn) ||
      !le::U32(page, size_t{area} + 0x10, r.sequenceBits) || !le::U64(page, size_t{area} + 0x18, r.fileSize)) {
    return false;
  }
  // An LSN counts bytes in eights: a log of 2^n bytes leaves 64 - n + 3 bits
  // for the laps, so at least 4 and never all 64.
  if (r.sequenceBits < 4 || r.sequenceBits > 60 || r.fileSize < 2 * 4096) return false;
  out = r;
  return true;
}

bool LogPageIsCurrent(std::span<const uint8_t> page, uint64_t pageOffset, const LogRestart& restart) {
  uint64_t lastLsn = 0;
  uint16_t count = 0, position = 0, nextRecord = 0;
  if (!le::U64(page, 0x08, lastLsn) || !le::U16(page, 0x14, count) || !le::U16(page, 0x16, position) ||
      !le::U16(page, 0x18, nextRecord)) {
    return false;
  }
  if (nextRecord < 0x40 || nextRecord > page.size() || nextRecord % 8 != 0 || position == 0 || position > count) {
    return false;
  }
  // A tail copy: the offset of a page of the log after it.
  if (lastLsn % 4096 == 0 && lastLsn > pageOffset && lastLsn < restart.fileSize) return true;
  // The low 64 - sequenceBits bits of an LSN count eights of bytes within
  // a lap; the log wraps once its size is used, and the next lap starts a
  // count of its own. Whatever a page of the last lap holds is newer than
  // one count's span behind the current LSN.
  const uint64_t lap = uint64_t{1} << (64 - restart.sequenceBits);
  return lastLsn != 0 && lastLsn <= restart.currentLsn && restart.currentLsn - lastLsn < lap;
}

uint64_t LogOffsetOfLsn(uint64_t lsn, uint32_t sequenceBits) {
  if (sequenceBits < 4 || sequenceBits > 60) return UINT64_MAX;
  return (lsn & ((uint64_t{1} << (64 - sequenceBits)) - 1)) << 3;
}

namespace {

constexpr size_t kLogRecordHeader = 0x30;
constexpr size_t kNtfsClientHeader = 0x20;
// The operations NTFS logs, up to those of Windows 10.
constexpr uint16_t kLastLogOperation = 0x25;

// Operations on a file record: their target is a record of $MFT, found by
// the cluster of $MFT (target VCN) and the 512-byte block in it.
bool OperatesOnFileRecord(uint16_t op) {
  switch (op) {
    case 0x02:  // initialize a file record
    case 0x03:  // deallocate it
    case 0x04:  // write the end of a file record
    case 0x05:  // create an attribute
    case 0x06:  // delete one
    case 0x07:  // update a resident value
    case 0x09:  // update a run list
    case 0x0B:  // new attribute sizes
    case 0x0C:  // add an entry to an index root
    case 0x0D:  // delete one
    case 0x11:  // set an index root entry's block
    case 0x13:  // update a file name in an index root
    case 0x21:  // update an index root entry's data
      return true;
    default: return false;
  }
}

// An open attribute entry: the file it names (low 48 bits of the
// reference). Windows 8 on write 40-byte entries, earlier versions 44.
// A span shorter than `declared` was cut where the read ended: a reference
// not in it is not judged (true, `record` untouched).
bool OpenAttributeFile(std::span<const uint8_t> entry, size_t declared, uint64_t& record) {
  uint64_t reference = 0;
  const size_t at = declared == 0x28 ? 0x10 : declared == 0x2C ? 0x08 : SIZE_MAX;
  if (at == SIZE_MAX) return false;
  if (!le::U64(entry, at, reference)) return entry.size() < declared;
  record = reference & 0xFFFFFFFFFFFFull;
  return true;
}

// An index entry added or deleted: a folder's entry names a file; other
// indexes ($Secure's, $Quota's, ...) have keys of their own.
bool IndexEntryOfKeptFile(std::span<const uint8_t> entry, const LogScope& scope) {
  // An entry cut where the read ended says nothing of its file.
  uint64_t reference = 0;
  uint16_t keyLength = 0;
  if (!le::U64(entry, 0, reference) || !le::U16(entry, 10, keyLength)) return true;
  FileNameKey key;
  if (keyLength < 0x42 || !le::Fits(entry, 16, keyLength) || !ReadFileNameKey(entry.subspan(16, keyLength), key)) {
    return true;
  }
  return scope.kept(reference & 0xFFFFFFFFFFFFull);
}

}  // namespace

bool LogRecordIsTheSystems(std::span<const uint8_t> record, uint64_t declaredLength, const LogScope& scope) {
  uint64_t lsn = 0;
  uint32_t dataLength = 0, type = 0;
  if (!le::U64(record, 0x00, lsn) || !le::U32(record, 0x18, dataLength) || !le::U32(record, 0x20, type) ||
      declaredLength != kLogRecordHeader + uint64_t{dataLength}) {
    return false;
  }
  const std::span<const uint8_t> data =
      record.subspan(std::min(record.size(), kLogRecordHeader),
                     std::min<size_t>(dataLength, record.size() - std::min(record.size(), kLogRecordHeader)));
  if (type == 2) {
    // A checkpoint: NTFS's restart area, the LSNs of its tables, never
    // after the record itself.
    if (dataLength > 0x100) return false;
    for (size_t at = 0x08; at <= 0x20; at += 8) {
      uint64_t earlier = 0;
      if (le::U64(data, at, earlier) && earlier > lsn) return false;
    }
    return true;
  }
  if (type != 1 || dataLength < kNtfsClientHeader) return false;
  uint16_t redoOp = 0, undoOp = 0, redoOffset = 0, redoLength = 0, undoOffset = 0, undoLength = 0, lcns = 0,
           blockOffset = 0;
  uint64_t vcn = 0;
  if (!le::U16(data, 0x00, redoOp) || !le::U16(data, 0x02, undoOp) || !le::U16(data, 0x04, redoOffset) ||
      !le::U16(data, 0x06, redoLength) || !le::U16(data, 0x08, undoOffset) || !le::U16(data, 0x0A, undoLength) ||
      !le::U16(data, 0x0E, lcns) || !le::U16(data, 0x14, blockOffset) || !le::U64(data, 0x18, vcn)) {
    // The client header lies in a part that was not read: nothing to judge.
    return data.size() < kNtfsClientHeader;
  }
  if (redoOp > kLastLogOperation || undoOp > kLastLogOperation || kNtfsClientHeader + 8 * size_t{lcns} > dataLength) {
    return false;
  }
  // Windows leaves a redo or undo part out of some records (the client data
  // then ends before it): what lies past the data is the next record's.
  auto part = [&](uint16_t offset, uint16_t length) {
    if (offset >= data.size()) return std::span<const uint8_t>();
    return data.subspan(offset, std::min<size_t>(length, data.size() - offset));
  };
  const std::span<const uint8_t> redo = part(redoOffset, redoLength);
  const std::span<const uint8_t> undo = part(undoOffset, undoLength);
  if (OperatesOnFileRecord(redoOp) || OperatesOnFileRecord(undoOp)) {
    if (scope.mftRecordBytes == 0 || scope.clusterBytes == 0 || vcn > UINT64_MAX / scope.clusterBytes) return false;
    const uint64_t byte = vcn * scope.clusterBytes + uint64_t{blockOffset} * 512;
    if (byte < vcn * scope.clusterBytes || !scope.kept(byte / scope.mftRecordBytes)) return false;
  }
  // Opening an attribute, and the table of those open: each names the file
  // whose attribute it is (record 0, $MFT's own data, when not read).
  uint64_t file = 0;
  if (redoOp == 0x1C && (!OpenAttributeFile(redo, redoLength, file) || !scope.kept(file))) return false;
  if (redoOp == 0x1D) {
    // The open attribute table: a header, then entries of its size; the
    // ones in use begin with all ones.
    uint16_t entryBytes = 0, entries = 0;
    if (!le::U16(redo, 0, entryBytes) || !le::U16(redo, 2, entries)) return redo.size() < redoLength;
    if (entryBytes != 0x28 && entryBytes != 0x2C) return false;
    for (size_t i = 0; i < entries; ++i) {
      const size_t at = 0x18 + i * entryBytes;
      uint32_t inUse = 0;
      if (!le::U32(redo, at, inUse)) break;
      if (inUse != 0xFFFFFFFF) continue;
      file = 0;
      const std::span<const uint8_t> entry = redo.subspan(at, std::min<size_t>(entryBytes, redo.size() - at));
      if (!OpenAttributeFile(entry, entryBytes, file) || !scope.kept(file)) return false;
    }
  }
  if ((redoOp == 0x0C || redoOp == 0x0E) && !IndexEntryOfKeptFile(redo, scope)) return false;
  if ((undoOp == 0x0D || undoOp == 0x0F) && !IndexEntryOfKeptFile(undo, scope)) return false;
  return true;
}

void LogRecordWalk::Finish(Carry& record, std::vector<uint64_t>& dirtyPages) {
  if (record.active && !LogRecordIsTheSystems(record.bytes, record.length, scope_)) {
    dirtyPages.insert(dirtyPages.end(), record.pages.begin(), record.pages.end());
  }
  record = {};
}

void LogRecordWalk::Page(std::span<const uint8_t> page, uint64_t pageOffset, std::vector<uint64_t>& dirtyPages) {
  const size_t size = page.size();
  uint64_t lastLsn = 0, lastEndLsn = 0;
  uint16_t usaOffset = 0, usaCount = 0;
  if (!le::U16(page, 0x04, usaOffset) || !le::U16(page, 0x06, usaCount) || !le::U64(page, 0x08, lastLsn) ||
      !le::U64(page, 0x20, lastEndLsn)) {
    carry_ = {};
    dirtyPages.push_back(pageOffset);
    return;
  }
  const size_t dataStart = (size_t{usaOffset} + 2 * size_t{usaCount} + 7) / 8 * 8;
  const uint32_t bits = restart_.sequenceBits;
  // A copy of the log's tail names the offset of the page it copies; its
  // last record is the last one ending in it. Any other page lies where its
  // last record's LSN says, or is a copy of that page written elsewhere.
  const bool tailCopy = lastLsn % size == 0 && lastLsn > pageOffset && lastLsn < restart_.fileSize;
  const uint64_t lastHeader = tailCopy ? lastEndLsn : lastLsn;
  uint64_t home = tailCopy ? lastLsn : LogOffsetOfLsn(lastLsn, bits) / size * size;
  bool dirty = dataStart < 0x28 || dataStart + kLogRecordHeader > size;
  size_t at = dataStart;
  bool sawLast = false;
  // Appends the part of `record`'s span that lies in this page from `from`;
  // the bytes past the next header's place.
  auto take = [&](Carry& record, size_t from) {
    const size_t here = static_cast<size_t>(std::min<uint64_t>(record.span - record.consumed, size - from));
    if (record.consumed < record.length) {
      const size_t real = static_cast<size_t>(std::min<uint64_t>(here, record.length - record.consumed));
      record.bytes.insert(record.bytes.end(), page.begin() + from, page.begin() + from + real);
    }
    record.consumed += here;
    record.pages.push_back(pageOffset);
    return from + here;
  };
  Carry open;
  if (!dirty && carry_.active && (lastLsn == carry_.lsn || home == carry_.nextHome)) {
    // The record of the page before goes on here.
    home = carry_.nextHome;
    at = take(carry_, dataStart);
    if (carry_.consumed < carry_.span) {
      carry_.nextHome = home + size;
      return;
    }
    sawLast = lastHeader == carry_.lsn;
    const size_t before = dirtyPages.size();
    Finish(carry_, dirtyPages);
    const std::span<const uint8_t> continued = page.subspan(dataStart, at - dataStart);
    judged_.push_back({home, pageOffset, continued.size(), HashOf(continued), dirtyPages.size() != before});
  } else if (!dirty) {
    Finish(carry_, dirtyPages);
    // The first record that begins here; what comes before it belongs to a
    // record of a page not read with this one.
    for (; at + kLogRecordHeader <= size; at += 8) {
      uint64_t lsn = 0;
      if (le::U64(page, at, lsn) && lsn != 0 && lsn <= lastHeader && LogOffsetOfLsn(lsn, bits) == home + at) break;
    }
    // (The page before it in the log may be an older copy written before
    // that record was: nothing says these bytes are no record's.)
    if (at > dataStart && at + kLogRecordHeader <= size) {
      const std::span<const uint8_t> continued = page.subspan(dataStart, at - dataStart);
      unjoined_.push_back({home, pageOffset, continued.size(), HashOf(continued), false});
      if (home < firstUnjoinedHome_) {
        firstUnjoinedHome_ = home;
        firstUnjoined_.assign(continued.begin(), continued.end());
      }
    }
  }
  // Records one after the other, each 8-aligned; one that leaves no room
  // for another header ends the page's records.
  while (!dirty && at + kLogRecordHeader <= size) {
    uint64_t lsn = 0;
    uint32_t dataLength = 0;
    if (!le::U64(page, at, lsn) || !le::U32(page, at + 0x18, dataLength)) break;
    if (lsn == 0 && sawLast) break;  // the page's free space
    if (lsn == 0 || LogOffsetOfLsn(lsn, bits) != home + at || lsn > lastHeader || dataLength > restart_.fileSize) {
      dirty = true;
      break;
    }
    sawLast = lsn == lastHeader;
    open.active = true;
    open.lsn = lsn;
    open.length = kLogRecordHeader + uint64_t{dataLength};
    open.span = (open.length + 7) / 8 * 8;
    at = take(open, at);
    if (open.consumed < open.span) {
      open.nextHome = home + size;
      break;
    }
    Finish(open, dirtyPages);
  }
  // A page's last record is the one its header names; past the records,
  // its free space is zeros.
  if (!dirty && !sawLast) dirty = true;
  if (!dirty && !open.active) {
    for (size_t i = at; i < size; ++i) dirty = dirty || page[i] != 0;
  }
  if (dirty) {
    dirtyPages.push_back(pageOffset);
    open = {};
  }
  if (open.active && tailCopy) {
    // A copy's record goes on in the page it copies, not in the next one.
    Finish(open, dirtyPages);
  }
  carry_ = std::move(open);
}

uint64_t LogRecordWalk::HashOf(std::span<const uint8_t> bytes) {
  // FNV-1a: only copies of the same bytes need to match.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

void LogRecordWalk::End(std::vector<uint64_t>& dirtyPages) {
  auto first = std::find_if(unjoined_.begin(), unjoined_.end(),
                            [&](const Continuation& c) { return c.home == firstUnjoinedHome_; });
  if (carry_.active && carry_.nextHome >= restart_.fileSize && first != unjoined_.end()) {
    // The log wrapped: the record goes on in the first page of records.
    const uint64_t rest = carry_.span - carry_.consumed;
    if (rest == firstUnjoined_.size()) {
      const size_t real = static_cast<size_t>(std::min<uint64_t>(rest, carry_.length - std::min(carry_.length, carry_.consumed)));
      carry_.bytes.insert(carry_.bytes.end(), firstUnjoined_.begin(), firstUnjoined_.begin() + real);
      carry_.consumed = carry_.span;
      carry_.pages.push_back(first->page);
      const size_t before = dirtyPages.size();
      Finish(carry_, dirtyPages);
      judged_.push_back({first->home, first->page, first->length, first->hash, dirtyPages.size() != before});
    } else {
      // Not the rest of that record: both are something else.
      dirtyPages.insert(dirtyPages.end(), carry_.pages.begin(), carry_.pages.end());
      dirtyPages.push_back(first->page);
      carry_ = {};
    }
    unjoined_.erase(first);
  }
  Finish(carry_, dirtyPages);
  // A copy of a page begins with the same bytes as the page it copies;
  // other bytes there, or the same as a record that touches what is not
  // kept, are dirty as that record is.
  for (const Continuation& c : unjoined_) {
    bool sameHome = false, same = false, dirty = false;
    for (const Continuation& j : judged_) {
      if (j.home != c.home) continue;
      sameHome = true;
      if (j.length == c.length && j.hash == c.hash) {
        same = true;
        dirty = dirty || j.dirty;
      }
    }
    if (sameHome && (!same || dirty)) dirtyPages.push_back(c.page);
  }
  unjoined_.clear();
  judged_.clear();
  firstUnjoined_.clear();
  firstUnjoinedHome_ = UINT64_MAX;
}
