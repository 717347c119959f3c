#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "drive/NtfsCluster.h"

// Readers for the NTFS structures the clean scan looks at: the boot sector,
// MFT file records (with their update-sequence fix-ups), the attribute list
// of a record, the first run of a run list and a $FILE_NAME value. All of
// them work on byte spans and stay inside them.

inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexRoot = 0x90;
inline constexpr uint32_t kAttrIndexAllocation = 0xA0;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

struct NtfsBoot {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint64_t totalSectors = 0;  // in bytesPerSector units
  uint64_t mftCluster = 0;
  uint8_t clustersPerMftRecord = 0;  // 0x40: clusters, or (above 0x80) 2^(256 - value) bytes
};

// From the 84-byte boot-sector copy. False when the copy is too short.
[[nodiscard]] bool ReadNtfsBoot(std::span<const uint8_t> boot, NtfsBoot& out);

// The volume in the controller's 512-byte sectors. Valid with a sector size
// of 512 to 4096 bytes in steps of 512 and clusters of one sector up to
// 2 MiB; any other volume is scanned as plain sectors.
inline constexpr uint32_t kMaxNtfsClusterBytes = 2u << 20;
struct NtfsGeometry {
  bool valid = false;
  uint32_t clusterSectors = 0;     // in the boot sector's own sectors
  uint32_t sectorsPerCluster = 0;  // 512-byte sectors
  uint32_t clusterBytes = 0;
  uint64_t clusterCount = 0;       // total sectors / sectors per cluster
  uint64_t firstMftSector = 0;     // 512-byte sector of MFT record 0
  uint32_t mftRecordBytes = 0;     // from the boot sector; 0 when implausible
};
NtfsGeometry NtfsGeometryOf(const NtfsBoot& boot);

struct MftRecordHeader {
  bool signature = false;          // begins with "FILE"
  uint16_t firstAttribute = 0;     // 0: no attributes
  uint16_t flags = 0;
  uint32_t allocatedSize = 0;      // bytes
  bool InUse() const { return (flags & 1) != 0; }
};

// From the record's first sector (no fix-up is needed for these fields).
// False when the span is shorter than the header.
[[nodiscard]] bool ReadMftRecordHeader(std::span<const uint8_t> firstSector, MftRecordHeader& out);

// The longest record the scan reads whole; a record claiming more (or a size
// that is 0 or not a whole number of sectors) is damaged.
inline constexpr uint32_t kMaxMftRecordBytes = 64 * 1024;
bool IsPlausibleRecordSize(uint32_t allocatedSize);

// Checks the update sequence of a whole record read from disk and, only when
// every 512-byte stride ends in the update sequence number, puts the saved
// bytes back. False (the record is left as it was) for a damaged array or a
// torn write: such a record must not be parsed.
[[nodiscard]] bool ApplyUpdateSequence(std::span<uint8_t> record);

// One attribute of a record: its header fields and its bytes, cut at the
// end of the record.
struct AttributeView {
  uint32_t offset = 0;
  uint32_t type = 0;
  uint32_t length = 0;
  bool nonResident = false;
  std::span<const uint8_t> bytes;
};

// Walks a record's attributes. The first one is at the header's offset; each
// next one is at current + length and is accepted only when it starts before
// the end of the record and either its type has the top bit set (the end
// marker) or it ends strictly before the end of the record. The walk stops at
// the end marker (0xFFFFFFFF) or the first attribute not accepted. An
// attribute whose length could not move the walk on (below 16 bytes) stops it
// and makes the record damaged.
class AttributeWalker {
 public:
  AttributeWalker(std::span<const uint8_t> record, uint16_t firstAttribute);
  [[nodiscard]] bool Next(AttributeView& out);
  bool Damaged() const { return damaged_; }

 private:
  std::span<const uint8_t> record_;
  uint64_t next_;
  bool done_;
  bool damaged_ = false;
};

// The sizes of a non-resident attribute. False when they lie outside it.
[[nodiscard]] bool ReadNonResidentSizes(const AttributeView& attr, uint64_t& allocatedSize,
                                        uint64_t& dataSize);

// The first run of a non-resident attribute's run list. Run-length and
// run-offset fields are read as unsigned numbers of up to 8 bytes; a value
// that does not fit 32 bits, or a field or the byte after the run lying
// outside the attribute, makes the run list damaged (false).
struct FirstRun {
  bool present = false;        // false: the run list is empty
  bool sparse = false;         // run-offset width 0: no clusters on disk
  uint32_t length = 0;         // clusters
  uint32_t offset = 0;         // first cluster (absolute)
  bool secondRunFollows = false;
};
[[nodiscard]] bool ReadFirstRun(const AttributeView& attr, FirstRun& out);

// Whether a resident $FILE_NAME attribute names a prefix of `expected` (N
// code units, N the stored length, at most the expected length, equal to
// the first N of it). False, too, when the value lies outside the attribute.
bool FileNameMatches(const AttributeView& attr, std::string_view expected);

// Every run of a non-resident attribute's run list, in order. Each run's
// offset is signed and relative to the previous run's first cluster; a run
// with no offset field is sparse. The list is damaged when a field lies
// outside the attribute, a length is 0, or a cluster number leaves 0..2^63.
struct DataRun {
  uint64_t length = 0;  // clusters
  uint64_t lcn = 0;     // first cluster (absolute); meaningless when sparse
  bool sparse = false;
};
class RunListReader {
 public:
  explicit RunListReader(const AttributeView& attr);
  [[nodiscard]] bool Next(DataRun& out);
  bool Damaged() const { return damaged_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  int64_t lcn_ = 0;
  bool done_ = false;
  bool damaged_ = false;
};

// A $FILE_NAME value (the key of a directory index entry, or the value of a
// resident 0x30 attribute): the parent folder's record number and the name
// in UTF-16 code units.
struct FileNameKey {
  uint64_t parentRecord = 0;  // low 48 bits of the parent reference
  uint8_t nameSpace = 0;
  std::span<const uint8_t> name;  // 2 bytes a code unit
};
// False when the value is too short for its name.
[[nodiscard]] bool ReadFileNameKey(std::span<const uint8_t> value, FileNameKey& out);
// The name equals `ascii` exactly (letter case as written).
bool FileNameIs(const FileNameKey& key, std::string_view ascii);

// The index header of an index root value (at 0x10) or an index block (at
// 0x18): where its entries lie, relative to the header.
struct IndexHeader {
  uint32_t entriesOffset = 0;
  uint32_t bytesInUse = 0;
  uint32_t bytesAllocated = 0;
};
[[nodiscard]] bool ReadIndexHeader(std::span<const uint8_t> node, size_t at, IndexHeader& out);

// One entry of an index node: the file it names and its key.
struct IndexEntryView {
  uint64_t fileRecord = 0;  // low 48 bits of the file reference
  uint16_t length = 0;
  uint16_t flags = 0;       // 2: the last entry of the node (no key)
  std::span<const uint8_t> key;
  bool Last() const { return (flags & 2) != 0; }
};
// Walks the entries of `entries` (the header's in-use part). Stops at the
// last entry; an entry shorter than 16 bytes, not a multiple of 8 or running
// past the span makes the node damaged.
class IndexEntryWalker {
 public:
  explicit IndexEntryWalker(std::span<const uint8_t> entries) : entries_(entries) {}
  [[nodiscard]] bool Next(IndexEntryView& out);
  bool Damaged() const { return damaged_; }

 private:
  std::span<const uint8_t> entries_;
  size_t at_ = 0;
  bool done_ = false;
  bool damaged_ = false;
};

// The attribute's own name (UTF-16 at the header's name offset, its length
// in code units at 0x09) equals `ascii`; "" for an unnamed attribute. False
// when the name lies outside the attribute.
bool AttributeNameIs(const AttributeView& attr, std::string_view ascii);

// A transaction log container's name as Windows numbers them
// ("$TxfLogContainer" and digits).
bool IsTxfContainerName(std::string_view name);
// A name a formatter writes into the system files' records and log (the
// system files, $Extend's members and Windows' own files, their streams and
// indexes, the attribute types $AttrDef lists), or a piece of one as a
// record cut it.
bool IsFormatterName(std::string_view text);
// Where text lies in a region a formatter fills with structures (a record's
// slack, a log page): the offset of the first UTF-16 run of four letters or
// more that is not a formatter's name, or of ten printable single-byte
// characters in a row; the span's size when there is none.
size_t FirstForeignText(std::span<const uint8_t> bytes);
// The slack of a record in use, fix-ups applied: past its used bytes, zeros
// as mkntfs leaves it, or what Windows leaves when it rewrote the record's
// attributes shorter (the old tail of the list, ending in an old end
// marker, with no text but the formatter's names).
bool RecordSlackClean(std::span<const uint8_t> record);

// $Secure's descriptor stream ($SDS): 256 KiB blocks, each followed by a
// mirror of itself. A block holds entries at 16-byte boundaries: a 20-byte
// header (hash, security id, the entry's own offset in the stream, its
// length) and a self-relative security descriptor.
inline constexpr uint32_t kSdsBlockBytes = 256 * 1024;
// The hash NTFS keeps of a descriptor: each 32-bit word added to the sum
// rotated left by 3.
uint32_t SecurityDescriptorHash(std::span<const uint8_t> descriptor);
// Whether a self-relative descriptor names no one but the local system
// (S-1-5-18) as owner, group and in every entry of its lists: the one a
// fresh format writes and leaves unused. False for a malformed descriptor,
// an entry of a kind that does not carry a plain SID, or any other SID (an
// account's SID says whose file it was; a descriptor naming Administrators
// is what an administrator's files get).
bool DescriptorNamesOnlySystem(std::span<const uint8_t> descriptor);
struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
};
// An entry's header in $SDS, as $Secure's two indexes repeat it.
struct SdsEntryHeader {
  uint32_t hash = 0;
  uint32_t id = 0;
  uint64_t offset = 0;  // in the stream
  uint32_t length = 0;  // header and descriptor
  bool operator==(const SdsEntryHeader&) const = default;
};
// The parts of one primary block of $SDS (`block`: the stream's bytes of it,
// `blockOffset`: where it lies in the stream) that hold something other than
// the descriptors a volume keeps: an entry that is damaged or whose hash is
// wrong, a descriptor `kept(id)` does not account for that names anyone but
// the system or is newer than `newestKept` (the format's own come first; a
// later one was a file's), and non-zero bytes between or after the entries.
// The headers of the entries kept are added to `keptEntries` when given.
std::vector<ByteRange> ForeignSdsRanges(std::span<const uint8_t> block, uint64_t blockOffset,
                                        const std::function<bool(uint32_t id)>& kept, uint32_t newestKept,
                                        std::vector<SdsEntryHeader>* keptEntries = nullptr);

// $Secure's indexes of its descriptors: $SII by security id, $SDH by hash
// and id. Each entry's data is the descriptor's header in $SDS.
enum class SecureIndex { kById, kByHash };
// The places in one node of such an index (an index root's value from its
// index header, or an index block from 0x18) that hold something other than
// entries of the descriptors `descriptors` keeps: an entry of another id,
// hash or place, or of a shape the index does not write (its reserved
// fields, its length), a damaged node, and non-zero bytes past the entries
// in use. Offsets count from the node's start.
std::vector<size_t> ForeignSecureIndexEntries(std::span<const uint8_t> node, SecureIndex index,
                                              std::span<const SdsEntryHeader> descriptors);

// The 512-byte pieces (counted from the span's start) of bytes[from, to)
// that hold a byte other than zero.
void AddNonZeroSectors(std::span<const uint8_t> bytes, size_t from, size_t to, std::vector<ByteRange>& out);

// $Boot past its boot sector, as Windows' format writes it: the second stage
// of its boot loader. `boot` is the volume's boot sector, `loader` the
// sectors after it. The size of the table the loader begins with (the
// length-prefixed UTF-16 name of the file to load, in capitals, then
// "$I30", the index to find it in) when the boot sector carries boot code
// and its signature; 0 when either is missing.
size_t BootLoaderTableBytes(std::span<const uint8_t> boot, std::span<const uint8_t> loader);
// A sector of such a loader: it reads as machine code, with no foreign text
// and fewer distinct byte values than compressed or encrypted data shows
// (code uses about 70-140 of the 256 in a sector; compressed, encrypted or
// random data over 200). `skip`: bytes at its start already judged.
inline constexpr size_t kMostDistinctBytesInCode = 180;
bool LoaderSectorReadsAsCode(std::span<const uint8_t> sector, size_t skip = 0);

// $LogFile's restart area, from one of its two restart pages ("RSTR", fix-ups
// applied): the newest record's LSN, how many of an LSN's high bits count the
// laps around the log, and the log's size. False when the area lies outside
// the page or its numbers cannot describe a log.
struct LogRestart {
  uint64_t currentLsn = 0;
  uint32_t sequenceBits = 0;
  uint64_t fileSize = 0;
};
[[nodiscard]] bool ReadLogRestart(std::span<const uint8_t> page, LogRestart& out);
// Whether a page of log records ("RCRD", fix-ups applied) at `pageOffset` in
// the log is one of the log `restart` describes: its header is whole (the
// next record's place inside the page, its position among the pages written
// together at most their count) and its last LSN lies within one lap's
// count of LSNs before the current one. A copy of the log's tail, kept in the pages after
// the restart pages, names the offset of the page it copies instead. A page
// of an older log, whose records may hold deleted files' names and data,
// fails.
bool LogPageIsCurrent(std::span<const uint8_t> page, uint64_t pageOffset, const LogRestart& restart);

// Where the record an LSN names lies in the log: its low 64 - sequenceBits
// bits count eights of bytes.
uint64_t LogOffsetOfLsn(uint64_t lsn, uint32_t sequenceBits);

// What a record of the log may touch: the file records the verify keeps
// (the system files and a format's own), the geometry that turns a
// record's target into a file record number.
struct LogScope {
  uint32_t clusterBytes = 0;
  uint32_t mftRecordBytes = 0;
  std::function<bool(uint64_t record)> kept;
};
// One whole log record (its 48-byte header and client data, as long as
// `declaredLength` says; `record` may be cut short when the rest was not
// read): a restart record, or an NTFS operation whose every file record,
// index entry and opened attribute belongs to a file the verify keeps, its
// redo and undo data inside it. A record of a file that is gone (or of
// anyone's file) holds that file's names and bytes.
bool LogRecordIsTheSystems(std::span<const uint8_t> record, uint64_t declaredLength, const LogScope& scope);

// The records of the log's record pages, walked in the order the pages are
// read. A record may run on into the pages after it; the walk carries it
// from one page to the next in the log. Bytes that are no record of this
// log, and every page a record lies in that touches what the verify does
// not keep, are the page offsets it reports.
class LogRecordWalk {
 public:
  LogRecordWalk(const LogRestart& restart, LogScope scope) : restart_(restart), scope_(std::move(scope)) {}
  // A record page ("RCRD", fix-ups applied, LogPageIsCurrent) at
  // `pageOffset` in the log.
  void Page(std::span<const uint8_t> page, uint64_t pageOffset, std::vector<uint64_t>& dirtyPages);
  // Any other page: no record runs on across it (one cut there is judged by
  // what was read of it).
  void Break(std::vector<uint64_t>& dirtyPages) { Finish(carry_, dirtyPages); }
  // After the log's last page. A page's first bytes may go on with a record
  // of a page not read with it: a record running off the log's end goes on
  // in its first page of records (the log wrapped), and a copy of a page
  // begins as the page it copies. Such bytes are judged with their record;
  // those whose record no page read holds stay judged by their text alone.
  void End(std::vector<uint64_t>& dirtyPages);

 private:
  // The bytes a page begins with before its first record's header: where
  // in the log they go (the page's home), and what they are.
  struct Continuation {
    uint64_t home = 0;
    uint64_t page = 0;  // the page read
    size_t length = 0;
    uint64_t hash = 0;
    bool dirty = false;  // judged with a record that touches what is not kept
  };
  static uint64_t HashOf(std::span<const uint8_t> bytes);
  struct Carry {
    bool active = false;
    uint64_t lsn = 0;
    uint64_t length = 0;    // header and client data
    uint64_t span = 0;      // the same, 8-aligned: where the next record begins
    uint64_t consumed = 0;  // of the span, in the pages read so far
    uint64_t nextHome = 0;  // where in the log it goes on
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> pages;
  };
  void Finish(Carry& record, std::vector<uint64_t>& dirtyPages);

  LogRestart restart_;
  LogScope scope_;
  Carry carry_;
  std::vector<Continuation> judged_;    // continuations read with their record
  std::vector<Continuation> unjoined_;  // the others
  // The bytes of the unjoined continuation nearest the log's start, the one
  // a record running off its end goes on with.
  std::vector<uint8_t> firstUnjoined_;
  uint64_t firstUnjoinedHome_ = UINT64_MAX;
};
