#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "LogPages.h"
#include "NtfsRecordBuilder.h"
#include "verify/CleanTest.h"
#include "verify/FatLayout.h"
#include "verify/NtfsLayout.h"

namespace {

using verifytest::RecordBuilder;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> FatBoot(uint8_t spc, uint16_t reserved, uint16_t rootEntries, uint16_t total16,
                             uint16_t fatSize, uint32_t total32) {
  std::vector<uint8_t> b(62, 0);
  Put16(b, 0x0B, 512);
  b[0x0D] = spc;
  Put16(b, 0x0E, reserved);
  b[0x10] = 2;
  Put16(b, 0x11, rootEntries);
  Put16(b, 0x13, total16);
  Put16(b, 0x16, fatSize);
  Put32(b, 0x20, total32);
  return b;
}

TEST(FatRegions, FloppyRegions) {
  const auto boot = FatBoot(1, 1, 224, 2880, 9, 0);
  FatRegions r;
  ASSERT_TRUE(ReadFatRegions(12, boot, std::vector<uint8_t>(90), r));
  EXPECT_EQ(r.firstFat, 1u);
  EXPECT_EQ(r.secondFat, 10u);
  EXPECT_EQ(r.checkStart, 33u);
  EXPECT_EQ(r.lastSector, 2879);
  EXPECT_EQ(r.reservedEntryBytes, 3u);
  EXPECT_EQ(r.clusterBytes, 512u);
}

TEST(FatRegions, SixteenBitTotalWinsAndThirtyTwoBitTotalStandsIn) {
  FatRegions r;
  ASSERT_TRUE(ReadFatRegions(16, FatBoot(4, 4, 512, 40000, 40, 99999), std::vector<uint8_t>(90), r));
  EXPECT_EQ(r.lastSector, 39999);
  EXPECT_EQ(r.checkStart, 4u + 80 + 32);
  EXPECT_EQ(r.reservedEntryBytes, 4u);
  ASSERT_TRUE(ReadFatRegions(16, FatBoot(4, 4, 512, 0, 40, 99999), std::vector<uint8_t>(90), r));
  EXPECT_EQ(r.lastSector, 99998);
  // No sectors at all: nothing lies before the last sector.
  ASSERT_TRUE(ReadFatRegions(16, FatBoot(4, 4, 512, 0, 40, 0), std::vector<uint8_t>(90), r));
  EXPECT_EQ(r.lastSector, -1);
}

TEST(FatRegions, Fat32CheckStartIsAfterTheRootCluster) {
  std::vector<uint8_t> b(90, 0);
  Put16(b, 0x0B, 512);
  b[0x0D] = 8;
  Put16(b, 0x0E, 32);
  b[0x10] = 2;
  Put32(b, 0x20, 2097152);
  Put32(b, 0x24, 2041);
  Put32(b, 0x2C, 2);
  FatRegions r;
  ASSERT_TRUE(ReadFatRegions(32, std::vector<uint8_t>(62), b, r));
  EXPECT_EQ(r.firstFat, 32u);
  EXPECT_EQ(r.secondFat, 32u + 2041);
  EXPECT_EQ(r.checkStart, 32u + 2 * 2041 + 8);
  EXPECT_EQ(r.lastSector, 2097151);
  EXPECT_EQ(r.clusterBytes, 4096u);
  EXPECT_EQ(r.reservedEntryBytes, 12u);
  // A small FAT32 volume keeps its count in the 16-bit field, as mkfs.fat
  // writes it below 32 MiB.
  Put32(b, 0x20, 0);
  Put16(b, 0x13, 32768);
  ASSERT_TRUE(ReadFatRegions(32, std::vector<uint8_t>(62), b, r));
  EXPECT_EQ(r.lastSector, 32767);
  // A root cluster that cannot be (0) does not pull the region before the
  // data area.
  Put32(b, 0x2C, 0);
  ASSERT_TRUE(ReadFatRegions(32, std::vector<uint8_t>(62), b, r));
  EXPECT_EQ(r.checkStart, 32u + 2 * 2041 + 8);
}

TEST(FatRegions, RefusesUnknownKindsAndShortCopies) {
  FatRegions r;
  EXPECT_FALSE(ReadFatRegions(0, FatBoot(1, 1, 224, 2880, 9, 0), std::vector<uint8_t>(90), r));
  EXPECT_FALSE(ReadFatRegions(12, std::vector<uint8_t>(20), std::vector<uint8_t>(90), r));
  EXPECT_FALSE(ReadFatRegions(32, std::vector<uint8_t>(62), std::vector<uint8_t>(40), r));
}

TEST(NtfsGeometry, ClusterSizesUpToTwoMebibytesAreNtfs) {
  struct Case {
    uint16_t bps;
    uint8_t spc;
    uint32_t clusterBytes;  // 0: not NTFS
  };
  // Above 0x80 the byte is a power of two, 2^(256 - value) sectors.
  for (const Case c : {Case{512, 0, 0}, Case{512, 1, 512}, Case{512, 127, 65024}, Case{512, 128, 65536},
                       Case{512, 0xFF, 1024}, Case{512, 0xF4, 2u << 20}, Case{512, 0xF3, 0},
                       Case{4096, 0xF7, 2u << 20}, Case{4096, 0xF6, 0}, Case{1000, 8, 0}, Case{4096, 1, 4096}}) {
    NtfsBoot boot;
    boot.bytesPerSector = c.bps;
    boot.sectorsPerCluster = c.spc;
    boot.totalSectors = 2097151;
    boot.mftCluster = 4;
    const NtfsGeometry g = NtfsGeometryOf(boot);
    EXPECT_EQ(g.valid, c.clusterBytes != 0) << c.bps << " " << int(c.spc);
    if (g.valid) {
      EXPECT_EQ(g.clusterBytes, c.clusterBytes) << c.bps << " " << int(c.spc);
    }
  }
  NtfsBoot boot{512, 8, 2097151, 4};
  const NtfsGeometry g = NtfsGeometryOf(boot);
  EXPECT_EQ(g.clusterCount, 262143u);
  EXPECT_EQ(g.firstMftSector, 32u);
  EXPECT_EQ(g.clusterBytes, 4096u);
  // 4096-byte NTFS sectors in the controller's 512-byte ones.
  const NtfsGeometry big = NtfsGeometryOf(NtfsBoot{4096, 1, 1000, 4});
  EXPECT_EQ(big.sectorsPerCluster, 8u);
  EXPECT_EQ(big.firstMftSector, 32u);
}

TEST(UpdateSequence, RestoresTheSavedBytesOfEveryStride) {
  RecordBuilder b(1024);
  b.Raw()[510] = 0xAB;
  b.Raw()[1022] = 0xCD;
  std::vector<uint8_t> rec = b.Finish(0x0707);
  ASSERT_EQ(rec[510], 0x07);
  ASSERT_TRUE(ApplyUpdateSequence(rec));
  EXPECT_EQ(rec[510], 0xAB);
  EXPECT_EQ(rec[1022], 0xCD);
}

TEST(UpdateSequence, DamagedRecordsAreRefusedUntouched) {
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  for (const Case c : {Case{"torn second stride", 1022, 0x99}, Case{"torn first stride", 510, 0x08},
                       Case{"wrong array count", 0x06, 9}, Case{"array past the first stride", 0x05, 0x02}}) {
    std::vector<uint8_t> rec = RecordBuilder(1024).Finish(0x0707);
    rec[c.at] = c.value;
    const std::vector<uint8_t> before = rec;
    EXPECT_FALSE(ApplyUpdateSequence(rec)) << c.what;
    EXPECT_EQ(rec, before) << c.what;
  }
  std::vector<uint8_t> odd(700, 0);
  EXPECT_FALSE(ApplyUpdateSequence(odd));
}

std::vector<uint32_t> Types(std::span<const uint8_t> rec, uint16_t first, bool* damaged = nullptr) {
  AttributeWalker walker(rec, first);
  AttributeView a;
  std::vector<uint32_t> types;
  while (walker.Next(a)) types.push_back(a.type);
  if (damaged) *damaged = walker.Damaged();
  return types;
}

TEST(AttributeWalk, ListsAttributesUpToTheEndMarker) {
  RecordBuilder b(1024);
  b.Resident(0x10, std::vector<uint8_t>(0x48)).FileName("$MFT").NonResident(0x80, {0x11, 0x10, 0x04, 0x00}, 65536, 65536);
  std::vector<uint8_t> rec = b.Finish();
  ASSERT_TRUE(ApplyUpdateSequence(rec));
  bool damaged = true;
  EXPECT_EQ(Types(rec, 0x38, &damaged), (std::vector<uint32_t>{0x10, 0x30, 0x80}));
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(Types(rec, 0).empty());       // no attributes
  EXPECT_TRUE(Types(rec, 0x5000).empty());  // offset outside the record
}

TEST(AttributeWalk, AnAttributeEndingAtTheRecordEndIsCutOff) {
  RecordBuilder b(1024);
  b.Resident(0x10, std::vector<uint8_t>(0x48));
  const uint32_t second = b.End();
  b.Put32(second, 0x30);
  b.Put32(second + 4, 1024 - second);  // ends exactly at the end of the record
  EXPECT_EQ(Types(b.Raw(), 0x38), (std::vector<uint32_t>{0x10}));
  b.Put32(second + 4, 1024 - second - 8);  // ends strictly before it
  EXPECT_EQ(Types(b.Raw(), 0x38), (std::vector<uint32_t>{0x10, 0x30}));
}

TEST(AttributeWalk, ALengthThatCannotMoveOnStopsTheWalkAsDamaged) {
  for (uint32_t length : {0u, 4u, 15u}) {
    RecordBuilder b(1024);
    b.Resident(0x10, std::vector<uint8_t>(0x48));
    b.Put32(b.End(), 0x30);
    b.Put32(b.End() + 4, length);
    bool damaged = false;
    EXPECT_EQ(Types(b.Raw(), 0x38, &damaged), (std::vector<uint32_t>{0x10})) << length;
    EXPECT_TRUE(damaged) << length;
  }
}

AttributeView NonResidentView(std::vector<uint8_t>& storage, const std::vector<uint8_t>& runList) {
  RecordBuilder b(1024);
  b.NonResident(0x80, runList, 4096, 4096);
  storage = b.Raw();
  AttributeWalker walker(storage, 0x38);
  AttributeView a;
  EXPECT_TRUE(walker.Next(a));
  return a;
}

TEST(RunList, FirstRunForms) {
  struct Case {
    const char* what;
    std::vector<uint8_t> runs;
    bool ok;
    bool present;
    bool sparse;
    uint32_t length;
    uint32_t offset;
    bool second;
  };
  const Case cases[] = {
      {"one run", {0x21, 0x08, 0x00, 0x01, 0x00}, true, true, false, 8, 0x100, false},
      {"sparse first run", {0x01, 0x40, 0x00}, true, true, true, 0x40, 0, false},
      {"second run follows", {0x11, 0x02, 0x30, 0x11, 0x01, 0x05, 0x00}, true, true, false, 2, 0x30, true},
      {"empty list", {0x00}, true, false, false, 0, 0, false},
      {"eight-byte fields that fit 32 bits", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}, true, true, false, 1, 7, false},
      {"offset beyond 32 bits", {0x51, 0x01, 0, 0, 0, 0, 0x01, 0x00}, false, false, false, 0, 0, false},
      {"field wider than 8 bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}, false, false, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> storage;
    AttributeView a = NonResidentView(storage, c.runs);
    FirstRun run;
    ASSERT_EQ(ReadFirstRun(a, run), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(run.present, c.present) << c.what;
    EXPECT_EQ(run.sparse, c.sparse) << c.what;
    EXPECT_EQ(run.length, c.length) << c.what;
    EXPECT_EQ(run.offset, c.offset) << c.what;
    EXPECT_EQ(run.secondRunFollows, c.second) << c.what;
  }
}

TEST(RunList, RunsOutsideTheAttributeAreDamaged) {
  std::vector<uint8_t> storage;
  AttributeView a = NonResidentView(storage, {0x44, 1, 0, 0, 0, 2, 0, 0, 0, 0});
  a.bytes = a.bytes.first(0x40 + 6);  // cut inside the offset field
  FirstRun run;
  EXPECT_FALSE(ReadFirstRun(a, run));
  a.bytes = a.bytes.first(0x30);  // the run-list offset itself is outside
  EXPECT_FALSE(ReadFirstRun(a, run));
}

TEST(FileName, AStoredNameMatchesWhenItIsAPrefixOfTheExpectedOne) {
  struct Case {
    const char* stored;
    bool matches;
  };
  for (const Case c : {Case{"$MFT", true}, Case{"$MF", true}, Case{"", true}, Case{"$MFTX", false},
                       Case{"$MFU", false}, Case{"mft", false}}) {
    RecordBuilder b(1024);
    b.FileName(c.stored);
    AttributeWalker walker(b.Raw(), 0x38);
    AttributeView a;
    ASSERT_TRUE(walker.Next(a));
    EXPECT_EQ(FileNameMatches(a, "$MFT"), c.matches) << c.stored;
  }
}

TEST(FileName, ANameLengthRunningPastTheAttributeDoesNotMatch) {
  RecordBuilder b(1024);
  b.FileName("$MFT");
  b.Raw()[0x38 + 0x18 + 0x40] = 200;  // 200 code units in a 0x60-byte attribute
  AttributeWalker walker(b.Raw(), 0x38);
  AttributeView a;
  ASSERT_TRUE(walker.Next(a));
  EXPECT_FALSE(FileNameMatches(a, std::string(250, 'x')));
}

// A self-relative descriptor: owner, group and one allow entry, each SID
// given as its authority and sub-authorities.
std::vector<uint8_t> Descriptor(std::vector<uint32_t> owner, std::vector<uint32_t> ace) {
  auto sid = [](const std::vector<uint32_t>& s) {
    std::vector<uint8_t> b(8 + 4 * (s.size() - 1), 0);
    b[0] = 1;
    b[1] = static_cast<uint8_t>(s.size() - 1);
    b[7] = static_cast<uint8_t>(s[0]);
    for (size_t i = 1; i < s.size(); ++i) Put32(b, 4 + 4 * i, s[i]);
    return b;
  };
  const std::vector<uint8_t> o = sid(owner), a = sid(ace);
  std::vector<uint8_t> d(20, 0);
  d[0] = 1;
  Put16(d, 2, 0x8004);  // self-relative, with a list of allow entries
  Put32(d, 4, 20);
  d.insert(d.end(), o.begin(), o.end());
  Put32(d, 16, static_cast<uint32_t>(d.size()));
  std::vector<uint8_t> acl(8, 0), entry(8, 0);
  acl[0] = 2;
  Put16(acl, 2, static_cast<uint16_t>(8 + 8 + a.size()));
  Put16(acl, 4, 1);
  Put16(entry, 2, static_cast<uint16_t>(8 + a.size()));
  Put32(entry, 4, 0x1F01FF);
  acl.insert(acl.end(), entry.begin(), entry.end());
  acl.insert(acl.end(), a.begin(), a.end());
  d.insert(d.end(), acl.begin(), acl.end());
  return d;
}

// Appends an entry (header and descriptor) at the next 16-byte boundary.
size_t AddSdsEntry(std::vector<uint8_t>& block, uint32_t id, const std::vector<uint8_t>& descriptor) {
  const size_t at = (block.size() + 15) / 16 * 16;
  block.resize(at + 20, 0);
  Put32(block, at, SecurityDescriptorHash(descriptor));
  Put32(block, at + 4, id);
  Put32(block, at + 8, static_cast<uint32_t>(at));
  Put32(block, at + 16, static_cast<uint32_t>(20 + descriptor.size()));
  block.insert(block.end(), descriptor.begin(), descriptor.end());
  return at;
}

TEST(SecureStream, OnlyDescriptorsInUseOrNamingTheSystemStay) {
  const std::vector<uint32_t> system{5, 18}, admins{5, 32, 544}, everyone{1, 0}, account{5, 21, 7, 8, 9, 1001};
  // Places in the block, known once the entries are laid out.
  enum Place { kNowhere, kThirdEntry, kThirdsOffsetField, kThirdsDescriptor, kPaddingAfterSecond, kTailSector };
  struct Case {
    const char* what;
    std::vector<uint8_t> third;  // the descriptor after the format's two
    bool referenced;             // its id is one a kept file uses
    Place spoil;                 // a byte flipped there
    std::vector<Place> dirty;    // where the foreign ranges begin
    uint32_t newestKept = 0x103;  // the newest id a kept file uses
  };
  const std::vector<Case> cases{
      {"a descriptor naming only the system", Descriptor(system, system), false, kNowhere, {}},
      {"the same, newer than every kept file's", Descriptor(system, system), false, kNowhere, {kThirdEntry}, 0x101},
      {"one granting Administrators no kept file uses", Descriptor(system, admins), false, kNowhere, {kThirdEntry}},
      {"one owned by Administrators no kept file uses", Descriptor(admins, system), false, kNowhere, {kThirdEntry}},
      {"an account's descriptor no kept file uses", Descriptor(account, system), false, kNowhere, {kThirdEntry}},
      {"everyone's access no kept file uses", Descriptor(admins, everyone), false, kNowhere, {kThirdEntry}},
      {"an account's descriptor a kept file uses", Descriptor(account, everyone), true, kNowhere, {}},
      {"a descriptor whose hash is wrong", Descriptor(system, system), false, kThirdsDescriptor, {kThirdEntry}},
      {"an entry that is not where it says", Descriptor(system, system), false, kThirdsOffsetField, {kThirdEntry}},
      {"a byte in the padding after an entry", Descriptor(system, system), false, kPaddingAfterSecond,
       {kPaddingAfterSecond}},
      {"text after the last entry", Descriptor(system, system), false, kTailSector, {kTailSector}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block;
    (void)AddSdsEntry(block, 0x100, Descriptor(admins, admins));
    const std::vector<uint8_t> second = Descriptor(system, admins);
    const size_t secondAt = AddSdsEntry(block, 0x101, second);
    const size_t thirdAt = AddSdsEntry(block, 0x102, c.third);
    const size_t padding = secondAt + 20 + second.size();
    ASSERT_LT(padding, thirdAt) << "the second entry must leave padding";
    block.resize(4096, 0);
    auto offsetOf = [&](Place p) -> size_t {
      switch (p) {
        case kThirdEntry: return thirdAt;
        case kThirdsOffsetField: return thirdAt + 8;
        case kThirdsDescriptor: return thirdAt + 30;
        case kPaddingAfterSecond: return padding;
        case kTailSector: return 2000;
        case kNowhere: break;
      }
      return 0;
    };
    if (c.spoil != kNowhere) block[offsetOf(c.spoil)] ^= 0x40;
    std::vector<size_t> expected, found;
    // A range past the entries starts at its sector.
    for (Place p : c.dirty) expected.push_back(p == kTailSector ? 1536 : offsetOf(p));
    for (const ByteRange& r : ForeignSdsRanges(block, 0,
                                                   [&](uint32_t id) {
                                                     // The format's two are its system files'.
                                                     return id < 0x102 || (c.referenced && id == 0x102);
                                                   },
                                                   c.newestKept)) {
      found.push_back(r.offset);
    }
    EXPECT_EQ(found, expected);
  }
}

// One node of $Secure's indexes as mkntfs and Windows write it: an index
// header, an entry per descriptor (key, then the descriptor's header in
// $SDS; $SDH pads with "II"), the last entry, then zeros to `allocated`.
std::vector<uint8_t> SecureNode(SecureIndex index, const std::vector<SdsEntryHeader>& entries, size_t allocated = 0) {
  const bool byHash = index == SecureIndex::kByHash;
  std::vector<uint8_t> node(0x10, 0);
  Put32(node, 0, 0x10);
  for (const SdsEntryHeader& e : entries) {
    const size_t at = node.size();
    node.resize(at + (byHash ? 0x30 : 0x28), 0);
    Put16(node, at, byHash ? 0x18 : 0x14);
    Put16(node, at + 2, 20);
    Put16(node, at + 8, byHash ? 0x30 : 0x28);
    Put16(node, at + 10, byHash ? 8 : 4);
    size_t key = at + 0x10;
    if (byHash) {
      Put32(node, key, e.hash);
      key += 4;
    }
    Put32(node, key, e.id);
    const size_t data = key + 4;
    Put32(node, data, e.hash);
    Put32(node, data + 4, e.id);
    Put32(node, data + 8, static_cast<uint32_t>(e.offset));
    Put32(node, data + 16, e.length);
    if (byHash) Put32(node, data + 20, 0x00490049);
  }
  const size_t last = node.size();
  node.resize(last + 0x10, 0);
  Put16(node, last + 8, 0x10);
  Put16(node, last + 12, 2);
  Put32(node, 4, static_cast<uint32_t>(node.size()));
  Put32(node, 8, static_cast<uint32_t>(std::max(allocated, node.size())));
  node.resize(std::max(allocated, node.size()), 0);
  return node;
}

TEST(SecureIndexes, EveryEntryNamesADescriptorTheStreamKeeps) {
  const std::vector<SdsEntryHeader> kept{{0xF80312F0, 0x100, 0, 124}, {0x00B32451, 0x101, 0x80, 124}};
  const SdsEntryHeader gone{0x12345678, 0x102, 0x100, 124};  // a descriptor the stream does not keep
  // The second entry (at 0x10 + one entry) spoilt, or bytes past the last.
  enum Spoil { kNone, kSecondIsGone, kSecondsKey, kSecondsPlace, kSecondsReserved, kSecondsPadding, kSlack, kNoEnd };
  struct Case {
    const char* what;
    Spoil spoil;
    bool dirty;
  };
  const std::vector<Case> cases{
      {"the format's own entries", kNone, false},
      {"an entry of a descriptor the stream does not keep", kSecondIsGone, true},
      {"a key that is not its descriptor's", kSecondsKey, true},
      {"an entry naming another place in the stream", kSecondsPlace, true},
      {"bytes in an entry's reserved field", kSecondsReserved, true},
      {"bytes in the padding of a hash entry", kSecondsPadding, true},
      {"a byte past the entries in use", kSlack, true},
      {"entries without the last one", kNoEnd, true},
  };
  for (SecureIndex index : {SecureIndex::kById, SecureIndex::kByHash}) {
    const bool byHash = index == SecureIndex::kByHash;
    const size_t entry = byHash ? 0x30 : 0x28, second = 0x10 + entry, key = second + (byHash ? 0x14 : 0x10);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (byHash ? " ($SDH)" : " ($SII)"));
      if (c.spoil == kSecondsPadding && !byHash) continue;
      std::vector<SdsEntryHeader> entries = kept;
      if (c.spoil == kSecondIsGone) entries[1] = gone;
      std::vector<uint8_t> node = SecureNode(index, entries, 4072);
      size_t expected = second;
      switch (c.spoil) {
        case kSecondsKey: node[key] ^= 1; break;
        case kSecondsPlace: node[second + (byHash ? 0x18 : 0x14) + 8] ^= 0x10; break;
        case kSecondsReserved: node[second + 5] = 'x'; break;
        case kSecondsPadding: node[second + 0x2C] = 'x'; break;
        case kSlack:
          expected = 2560;  // the 512 bytes it lies in
          node[3000] = 'x';
          break;
        case kNoEnd:
          // The in-use length cut before the last entry.
          expected = 0x10 + 2 * entry;
          Put32(node, 4, static_cast<uint32_t>(expected));
          break;
        case kNone:
        case kSecondIsGone: break;
      }
      const std::vector<size_t> found = ForeignSecureIndexEntries(node, index, kept);
      if (c.dirty) {
        EXPECT_EQ(found, std::vector<size_t>{expected});
      } else {
        EXPECT_EQ(found, std::vector<size_t>{});
      }
    }
    // A root that is no index node at all.
    EXPECT_FALSE(ForeignSecureIndexEntries(std::vector<uint8_t>(8, 0), index, kept).empty());
  }
}

// Bytes no text search finds: every byte above 0x7F.
std::vector<uint8_t> Binary(size_t bytes) {
  std::mt19937 random(7);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(0x80 | random());
  return out;
}

// The bytes a page begins with that go on with a record of another page:
// judged with that record, whichever page was read first.
TEST(LogRecords, BytesGoingOnFromAnotherPageAreJudgedWithTheirRecord) {
  using verifytest::LogOperation;
  using verifytest::LogPageWriter;
  constexpr uint64_t kPage = LogPageWriter::kPage;
  const LogOperation harmless{0x15, 0x16, 0, Binary(8), Binary(8)};  // bits set in a bitmap
  const LogOperation kept{0x08, 0x08, 0, Binary(5000), Binary(100)};  // a long write to $MFT's bitmap
  const LogOperation foreign{0x05, 0x06, 64, Binary(5000), {}};       // a file's attribute made
  enum Layout {
    kCopyFirst,         // a copy of the second page, read before both
    kCopyOfOtherBytes,  // the same with its first bytes not the record's
    kWrapped,           // the second page is the log's first: the log wrapped
  };
  // Pages by name: the first and second of the record, the copy.
  struct Case {
    const char* what;
    LogOperation running;
    Layout layout;
    std::set<std::string> dirty;
  };
  const std::vector<Case> cases{
      {"a copy of a page of the system's record", kept, kCopyFirst, {}},
      {"a copy of a page of a file's record", foreign, kCopyFirst, {"copy", "first", "second"}},
      {"a copy beginning with other bytes", kept, kCopyOfOtherBytes, {"copy"}},
      {"the system's record across the log's end", kept, kWrapped, {}},
      {"a file's record across the log's end", foreign, kWrapped, {"first", "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pages 40 and 41: a record, then the one that runs on, then another.
    LogPageWriter writer(40);
    (void)writer.Add(harmless);
    (void)writer.Add(c.running);
    const uint64_t after = writer.Add(harmless);
    ASSERT_EQ(writer.PageCount(), 2u);
    ASSERT_GT(writer.OffsetInPage(after), LogPageWriter::kHeader) << "the second page must go on with the record";
    std::vector<uint8_t> first = writer.Bytes(0), second = writer.Bytes(1);
    uint64_t firstAt = writer.PageOffset(0), secondAt = writer.PageOffset(1), copyAt = 10 * kPage;
    uint64_t logBytes = 1 << 20, current = writer.LastLsn();
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> read;  // in the order the scan reads them
    if (c.layout == kCopyFirst || c.layout == kCopyOfOtherBytes) {
      std::vector<uint8_t> copy = second;
      if (c.layout == kCopyOfOtherBytes) copy[LogPageWriter::kHeader + 40] ^= 0x01;
      read = {{copyAt, copy}, {firstAt, first}, {secondAt, second}};
    } else {
      // The log ends after page 40; its records begin at page 4, where the
      // next lap's LSNs count from.
      logBytes = secondAt;
      secondAt = 4 * kPage;
      const size_t at = writer.OffsetInPage(after);
      current = uint64_t{2} << (64 - verifytest::kLogSequenceBits) | (secondAt + at) / 8;
      for (size_t place : {size_t{0x08}, size_t{0x20}, at}) {
        for (int i = 0; i < 8; ++i) second[place + i] = static_cast<uint8_t>(current >> (8 * i));
      }
      read = {{secondAt, second}, {firstAt, first}};
    }
    const LogRestart restart{current, verifytest::kLogSequenceBits, logBytes};
    LogScope scope{verifytest::kLogClusterBytes, verifytest::kLogMftRecordBytes,
                   [](uint64_t record) { return record < 24; }};
    LogRecordWalk walk(restart, scope);
    std::vector<uint64_t> found;
    for (const auto& [offset, page] : read) walk.Page(page, offset, found);
    walk.End(found);
    std::set<std::string> dirty;
    for (uint64_t offset : found) {
      dirty.insert(offset == copyAt ? "copy" : offset == firstAt ? "first" : offset == secondAt ? "second" : "other");
    }
    EXPECT_EQ(dirty, c.dirty);
  }
}

TEST(LogRecords, OnlyRecordsOfTheFilesTheVerifyKeepsStay) {
  using verifytest::FolderEntry;
  using verifytest::LogOperation;
  using verifytest::OpenAttributeEntry;
  // Record 37 stands for a file a format made (kept); 64 for anyone's file.
  const std::vector<LogOperation> system{
      {0, 0, 0, {}, {}, 2},                                  // a checkpoint
      {0x02, 0x00, 5, Binary(400), {}},                      // the root folder's record written anew
      {0x07, 0x07, 37, Binary(60), Binary(60)},              // a kept file's resident value
      {0x1C, 0x00, 0, OpenAttributeEntry(9), {}},            // $Secure's stream opened
      {0x0C, 0x0D, 5, FolderEntry(11, "$Extend"), {}},       // an entry of the root folder
      {0x08, 0x08, 0, Binary(5000), Binary(100)},            // a long write to $MFT's bitmap
  };
  enum Spoil { kNone, kFreeSpace, kNotARecord };
  enum Where { kNowhere, kTheExtraRecord, kTheFolderEntrysPage };
  struct Case {
    const char* what;
    LogOperation extra;
    Spoil spoil;
    Where dirty;
  };
  const LogOperation harmless{0x15, 0x16, 0, Binary(8), Binary(8)};  // bits set in a bitmap
  const std::vector<Case> cases{
      {"the system's own records", harmless, kNone, kNowhere},
      {"a file's bytes in a record it no longer has", {0x07, 0x07, 64, Binary(60), Binary(60)}, kNone,
       kTheExtraRecord},
      {"a file record of a deleted file written whole", {0x02, 0x00, 64, Binary(900), {}}, kNone, kTheExtraRecord},
      {"a file's bytes running on into the next page", {0x05, 0x06, 64, Binary(3000), {}}, kNone, kTheExtraRecord},
      {"an attribute of the file opened", {0x1C, 0x00, 0, OpenAttributeEntry(64), {}}, kNone, kTheExtraRecord},
      {"the file's entry added to a folder", {0x0C, 0x0D, 5, FolderEntry(64, "a.b"), {}}, kNone, kTheExtraRecord},
      {"an operation NTFS does not know", {0x40, 0x00, 0, Binary(16), {}}, kNone, kTheExtraRecord},
      {"bytes in a page's free space", harmless, kFreeSpace, kTheExtraRecord},
      {"bytes that are no record between records", harmless, kNotARecord, kTheFolderEntrysPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    verifytest::LogPageWriter writer(40);
    uint64_t folderEntry = 0;
    for (const LogOperation& op : system) {
      const uint64_t lsn = writer.Add(op);
      if (op.redoOp == 0x0C) folderEntry = lsn;
    }
    (void)writer.Add(c.extra);
    const std::vector<size_t> extraPages = writer.PagesOfLast();
    std::vector<std::vector<uint8_t>> pages;
    for (size_t i = 0; i < writer.PageCount(); ++i) pages.push_back(writer.Bytes(i));
    if (c.spoil == kFreeSpace) pages.back()[4000] = 0x81;
    // The folder entry's LSN spoilt: the walk finds no header there.
    if (c.spoil == kNotARecord) pages[writer.PageOf(folderEntry)][writer.OffsetInPage(folderEntry) + 3] ^= 0x10;
    std::set<size_t> expected;
    if (c.dirty == kTheExtraRecord) expected.insert(extraPages.begin(), extraPages.end());
    if (c.dirty == kTheFolderEntrysPage) expected.insert(writer.PageOf(folderEntry));
    const LogRestart restart{writer.LastLsn(), verifytest::kLogSequenceBits, 1 << 20};
    LogScope scope{verifytest::kLogClusterBytes, verifytest::kLogMftRecordBytes,
                   [](uint64_t record) { return record < 24 || record == 37; }};
    LogRecordWalk walk(restart, scope);
    std::vector<uint64_t> found;
    for (size_t i = 0; i < pages.size(); ++i) walk.Page(pages[i], writer.PageOffset(i), found);
    walk.Break(found);
    std::set<size_t> dirty;
    for (uint64_t offset : found) dirty.insert(static_cast<size_t>((offset - writer.PageOffset(0)) / 4096));
    EXPECT_EQ(dirty, expected);
  }
}

}  // namespace
