#pragma once
// Hand-made pages of $LogFile's records, laid out as Windows writes them:
// 4 KiB pages after a 64-byte header, 8-aligned records whose LSN names
// their place (44 bits of lap count), a record running on into the next
// page when it does not fit. mkntfs writes no records at all.
#include <cstdint>
#include <string>
#include <vector>

namespace verifytest {

// What the records touch: 4 KiB clusters of $MFT and 1 KiB records.
inline constexpr uint32_t kLogClusterBytes = 4096;
inline constexpr uint32_t kLogMftRecordBytes = 1024;
inline constexpr uint32_t kLogSequenceBits = 44;

struct LogOperation {
  uint16_t redoOp = 0, undoOp = 0;
  uint64_t fileRecord = 0;  // the target of an operation on a file record
  std::vector<uint8_t> redo, undo;
  uint32_t type = 1;        // 2: a checkpoint (no client header)
};

// An index entry naming file `record` by `name` (in the root folder).
inline std::vector<uint8_t> FolderEntry(uint64_t record, const std::string& name) {
  const size_t key = 0x42 + 2 * name.size();
  std::vector<uint8_t> e((16 + key + 7) / 8 * 8, 0);
  for (int i = 0; i < 6; ++i) e[i] = static_cast<uint8_t>(record >> (8 * i));
  e[8] = static_cast<uint8_t>(e.size());
  e[10] = static_cast<uint8_t>(key);
  e[16] = 5;  // parent: the root folder
  e[16 + 0x40] = static_cast<uint8_t>(name.size());
  for (size_t i = 0; i < name.size(); ++i) e[16 + 0x42 + 2 * i] = static_cast<uint8_t>(name[i]);
  return e;
}

// The entry that opens an attribute of file `record` (Windows 8 on).
inline std::vector<uint8_t> OpenAttributeEntry(uint64_t record) {
  std::vector<uint8_t> e(0x28, 0);
  for (int i = 0; i < 4; ++i) e[i] = 0xFF;
  e[8] = 0x80;
  for (int i = 0; i < 6; ++i) e[0x10 + i] = static_cast<uint8_t>(record >> (8 * i));
  return e;
}

class LogPageWriter {
 public:
  // Pages from `firstPage` (a page number in the log) on.
  explicit LogPageWriter(uint64_t firstPage, uint64_t lap = 1) : first_(firstPage * kPage), lap_(lap) {
    at_ = first_ + kHeader;
  }

  // Appends a record; its LSN.
  uint64_t Add(const LogOperation& op) {
    std::vector<uint8_t> data;
    if (op.type == 2) {
      data.assign(0x70, 0);
    } else {
      data.assign(0x28, 0);
      const uint64_t byte = op.fileRecord * kLogMftRecordBytes;
      Put(data, 0x00, op.redoOp, 2);
      Put(data, 0x02, op.undoOp, 2);
      Put(data, 0x04, 0x28, 2);
      Put(data, 0x06, op.redo.size(), 2);
      Put(data, 0x08, 0x28 + (op.redo.size() + 7) / 8 * 8, 2);
      Put(data, 0x0A, op.undo.size(), 2);
      Put(data, 0x0E, 1, 2);  // one cluster follows
      Put(data, 0x14, byte % kLogClusterBytes / 512, 2);
      Put(data, 0x18, byte / kLogClusterBytes, 8);
      data.insert(data.end(), op.redo.begin(), op.redo.end());
      data.resize(0x28 + (op.redo.size() + 7) / 8 * 8, 0);
      data.insert(data.end(), op.undo.begin(), op.undo.end());
    }
    if (at_ % kPage + kRecordHeader > kPage) at_ = (at_ / kPage + 1) * kPage + kHeader;
    const uint64_t lsn = lap_ << (64 - kLogSequenceBits) | at_ / 8;
    std::vector<uint8_t> record(kRecordHeader, 0);
    Put(record, 0x00, lsn, 8);
    Put(record, 0x08, last_, 8);
    Put(record, 0x18, data.size(), 4);
    Put(record, 0x20, op.type, 4);
    record.insert(record.end(), data.begin(), data.end());
    record.resize((record.size() + 7) / 8 * 8, 0);
    Page(at_).lastLsn = lsn;
    firstPageOfLast_ = static_cast<size_t>((at_ - first_) / kPage);
    for (uint8_t b : record) {
      if (at_ % kPage == 0) at_ += kHeader;
      Page(at_).bytes[at_ % kPage] = b;
      ++at_;
    }
    Page(at_ - 1).lastEndLsn = lsn;
    last_ = lsn;
    return lsn;
  }

  uint64_t LastLsn() const { return last_; }
  // The pages the last record added lies in.
  std::vector<size_t> PagesOfLast() const {
    std::vector<size_t> out;
    for (size_t i = firstPageOfLast_; i < pages_.size(); ++i) out.push_back(i);
    return out;
  }
  // Where a record lies: its page and its offset in it.
  size_t PageOf(uint64_t lsn) const { return static_cast<size_t>((OffsetOf(lsn) - first_) / kPage); }
  size_t OffsetInPage(uint64_t lsn) const { return static_cast<size_t>(OffsetOf(lsn) % kPage); }
  size_t PageCount() const { return pages_.size(); }
  uint64_t PageOffset(size_t i) const { return first_ + i * kPage; }
  // Page `i` as the scan sees it (fix-ups applied).
  std::vector<uint8_t> Bytes(size_t i) const {
    const Built& p = pages_[i];
    std::vector<uint8_t> page = p.bytes;
    page[0] = 'R';
    page[1] = 'C';
    page[2] = 'R';
    page[3] = 'D';
    Put(page, 0x04, 0x28, 2);
    Put(page, 0x06, 9, 2);
    // A page holding no record's start names the one running through it.
    Put(page, 0x08, p.lastLsn != 0 ? p.lastLsn : EarlierLsn(i), 8);
    Put(page, 0x10, 1, 4);
    Put(page, 0x14, pages_.size(), 2);
    Put(page, 0x16, i + 1, 2);
    Put(page, 0x18, i + 1 == pages_.size() ? at_ % kPage : kPage, 2);
    Put(page, 0x20, p.lastEndLsn != 0 ? p.lastEndLsn : EarlierLsn(i), 8);
    return page;
  }
  // The same with its update sequence, as it lies on disk.
  std::string OnDisk(size_t i) const {
    std::vector<uint8_t> page = Bytes(i);
    page[0x28] = 1;
    for (int s = 1; s <= 8; ++s) {
      page[0x28 + 2 * s] = page[s * 512 - 2];
      page[0x28 + 2 * s + 1] = page[s * 512 - 1];
      page[s * 512 - 2] = 1;
      page[s * 512 - 1] = 0;
    }
    return std::string(page.begin(), page.end());
  }

  static constexpr uint64_t kPage = 4096;
  static constexpr uint64_t kHeader = 0x40;
  static constexpr uint64_t kRecordHeader = 0x30;

 private:
  struct Built {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPage, 0);
    uint64_t lastLsn = 0, lastEndLsn = 0;
  };
  Built& Page(uint64_t offset) {
    const size_t i = static_cast<size_t>((offset - first_) / kPage);
    if (pages_.size() <= i) pages_.resize(i + 1);
    return pages_[i];
  }
  static uint64_t OffsetOf(uint64_t lsn) {
    return (lsn & ((uint64_t{1} << (64 - kLogSequenceBits)) - 1)) * 8;
  }
  uint64_t EarlierLsn(size_t i) const {
    while (i > 0 && pages_[i].lastLsn == 0) --i;
    return pages_[i].lastLsn;
  }
  template <typename T>
  static void Put(std::vector<uint8_t>& b, size_t at, T value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }

  uint64_t first_, lap_;
  uint64_t at_;
  uint64_t last_ = 0;
  size_t firstPageOfLast_ = 0;
  std::vector<Built> pages_;
};

}  // namespace verifytest
