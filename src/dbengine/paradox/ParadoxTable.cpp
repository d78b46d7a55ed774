#include "ParadoxTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "PxCodec.h"
#include "dbengine/Error.h"

namespace dbe {

std::shared_ptr<Table> openParadoxTable(const std::string& path) { return px::openParadox(path); }

namespace px {
namespace {

std::string baseName(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}
std::string dirName(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? std::string(".") : (s == 0 ? std::string("/") : p.substr(0, s));
}
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// A read-only shared map of a file; remapped after the file grows.
struct Mapped {
  bool populate = false;  // the open walks every block anyway: map them in one go
  int fd = -1;
  const uint8_t* base = nullptr;
  size_t size = 0;
  void unmap() {
    if (base && size) ::munmap(const_cast<uint8_t*>(base), size);
    base = nullptr;
    size = 0;
  }
  void close() {
    unmap();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool remap() {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (size_t(st.st_size) == size && base) return true;
    unmap();
    size = size_t(st.st_size);
    if (size == 0) return true;
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    if (m == MAP_FAILED) {
      size = 0;
      return false;
    }
    base = static_cast<const uint8_t*>(m);
    return true;
  }
};

long gWriteBudget = -1;

// Opens a regular file without blocking: a FIFO or device under a table's name must be refused,
// never waited on. Returns -1 with errno set; ENOTSUP-like cases give EINVAL.
int openRegular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = e;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}
std::string openError(int e) {
  return e == EINVAL ? std::string("it is not a regular file") : std::strerror(e);
}

void pwriteAll(int fd, const void* data, size_t n, uint64_t off, const std::string& file) {
  if (gWriteBudget == 0) throw DbError(file + ": write failed: simulated failure");
  if (gWriteBudget > 0) --gWriteBudget;
  const char* p = static_cast<const char*>(data);
  while (n) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw DbError(file + ": write failed: " + std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
}

struct Blk {
  uint16_t next = 0, prev = 0;
  uint32_t count = 0;
  RecNo base = 0;             // first slot, while not materialised
  std::vector<RecNo> slots;   // slot of each position, once materialised
  bool inChain = false;
};

const CodePage& codePageForSortId(const std::string& id, int version) {
  static const std::map<std::string, int> kIds = {
      {"intl", 437},     {"intl850", 850},  {"nordan", 865},   {"nordan40", 865},
      {"swedfin", 437},  {"spanish", 437},  {"iceland", 861},  {"turk", 857},
      {"cyrr", 866},     {"czech", 852},    {"polish", 852},   {"slovene", 852},
      {"hun852dc", 852}, {"grcp437", 737},  {"hebrew", 862},   {"thai", 874},
      {"ansiintl", 1252}, {"ansii850", 1252}, {"ansispan", 1252}, {"ansiswfn", 1252},
      {"anthai", 1252},  {"ancyrr", 1251},  {"anczech", 1250}, {"anhundc", 1250},
      {"anpolish", 1250}, {"ansislov", 1250}, {"angreek1", 1253}, {"anturk", 1254},
      {"anhebrew", 1255}};
  auto it = kIds.find(lower(id));
  if (it != kIds.end())
    if (const CodePage* cp = codePageByNumber(it->second)) return *cp;
  // Level 3 tables came from DOS; later levels default to the Windows page.
  if (version < 5)
    if (const CodePage* cp = codePageByNumber(437)) return *cp;
  return defaultCodePage();
}

// A page the engine has no table for (e.g. the double-byte 936): ASCII reads and writes as
// such, every other byte reads as U+FFFD and no other character can be written.
const CodePage& asciiOnlyPage(int number) {
  static std::map<int, std::unique_ptr<CodePage>> pages;
  auto& p = pages[number];
  if (!p) {
    std::array<uint16_t, 256> t;
    for (int b = 0; b < 256; ++b) t[b] = b < 0x80 ? uint16_t(b) : uint16_t(0xFFFD);
    p = std::make_unique<CodePage>(number, "unsupported", t);
  }
  return *p;
}

class ParadoxTable final : public Table {
 public:
  ParadoxTable(const std::string& path, const OpenOptions& opts) : path_(path), opts_(opts) {}
  ~ParadoxTable() override {
    db_.close();
    mb_.close();
  }

  void open();

  const std::string& path() const override { return path_; }
  const std::vector<FieldDef>& fields() const override { return fields_; }
  const CodePage& codePage() const override { return *cp_; }
  RecNo slotCount() const override { return slotCount_; }
  bool isLive(RecNo r) const override {
    if (r >= slotCount_) return false;
    return !materialized_ || loc_[r] != 0;
  }
  uint32_t liveCount() const override { return liveCount_; }
  const std::vector<RecordRun>& runs() const override;
  Value value(RecNo r, int f) const override;
  std::string_view recordBytes(RecNo r) const override {
    const uint8_t* p = recordPtr(r);
    return {reinterpret_cast<const char*>(p), recSize_};
  }
  Capabilities capabilities() const override { return caps_; }
  void update(RecNo r, std::string_view expected,
              const std::vector<std::pair<int, Value>>& changes) override;
  RecNo insert(const std::vector<std::pair<int, Value>>& values) override;
  void remove(const std::vector<RecNo>& recs) override;
  uint64_t changeCount() const override { return changes_; }

 private:
  // --- reading
  [[noreturn]] void corrupt(const std::string& what) const { throw CorruptFile(path_, what); }
  uint64_t blockOffset(uint32_t b) const { return headerSize_ + uint64_t(b - 1) * blockSize_; }
  const uint8_t* posPtr(uint32_t b, uint32_t pos) const {
    return db_.base + blockOffset(b) + 6 + uint64_t(pos) * recSize_;
  }
  void locate(RecNo r, uint32_t& b, uint32_t& pos) const;
  const uint8_t* recordPtr(RecNo r) const {
    if (!isLive(r)) throw DbError(path_ + ": record " + std::to_string(r) + " does not exist");
    uint32_t b, pos;
    locate(r, b, pos);
    return posPtr(b, pos);
  }
  void parseHeader();
  void walkChain();
  void checkWrites();
  void findCompanions();
  std::string readBlob(const uint8_t* field, uint32_t width, uint8_t code, int f) const;
  bool openMb() const;

  // --- writing
  void requireWrites(const char* what) const;
  void requireKeyOrder() const;
  void materialize();
  void remapAfterWrite();
  std::vector<uint8_t> buildImage(const std::vector<std::pair<int, Value>>& changes,
                                  const uint8_t* from, bool inserting);
  std::string blockRecords(uint32_t b) const;  // the block's record bytes as they are now
  void writeBlock(uint32_t b, const std::string& records, uint32_t count, bool full);
  void writeLinks(uint32_t b, uint16_t next, uint16_t prev);
  void writeHeader();
  uint32_t allocBlock();
  void freeBlock(uint32_t b);
  int keyCompare(const uint8_t* a, const uint8_t* b) const {
    return std::memcmp(a, b, keyLen_);
  }
  // Where a record with this key goes: chain index and position; dup set when the key exists.
  void findKeyPlace(const uint8_t* key, size_t& ci, uint32_t& pos, RecNo& dup) const;
  void placeRecord(const std::vector<uint8_t>& img, RecNo slot);
  void dropRecords(const std::vector<RecNo>& slots);
  void rebuildPx(uint32_t changed);
  void writePx(uint32_t changed);
  int64_t nextAutoInc(int f) const;
  // Blobs: writes the value's bytes into the field (leader + pointer), allocating in the .MB.
  void putBlob(uint8_t* field, uint32_t width, const std::string& data, int f,
               std::vector<uint32_t>& allocated);
  uint32_t mbAlloc(const std::string& data, uint16_t& mod);
  void mbFree(uint32_t loc);
  void mbCreate();
  std::vector<uint32_t> blobLocs(const uint8_t* rec) const;

  std::string path_, dir_, stem_;
  OpenOptions opts_;
  Mapped db_;
  mutable Mapped mb_;
  mutable bool mbTried_ = false;
  std::string mbPath_, pxPath_;

  // header
  std::vector<uint8_t> hdr_;  // bytes 0 .. 0x58 as on disk, kept in step by writeHeader
  uint32_t recSize_ = 0, headerSize_ = 0, blockSize_ = 0, numRecords_ = 0;
  uint32_t fileBlocks_ = 0, firstBlock_ = 0, lastBlock_ = 0, firstFree_ = 0;
  int version_ = 0, fileType_ = 0, keyFields_ = 0;
  uint32_t keyLen_ = 0, capacity_ = 0;
  bool keyHasAlpha_ = false, binaryOrder_ = false;
  std::string sortId_;
  const CodePage* cp_ = &defaultCodePage();

  std::vector<FieldDef> fields_;
  std::vector<uint8_t> codes_;

  std::vector<Blk> blocks_;         // indexed by block number (0 unused)
  std::vector<uint32_t> order_;     // chain order
  std::vector<RecNo> chainBase_;    // first slot of order_[i], while not materialised
  bool materialized_ = false;
  std::vector<uint32_t> loc_;       // slot -> (block << 16) | pos; 0 = dead
  RecNo slotCount_ = 0;
  uint32_t liveCount_ = 0;
  mutable std::vector<RecordRun> runs_;
  mutable bool runsValid_ = false;

  Capabilities caps_;
  std::string tableReason_;
  bool blobWritable_ = true;
  std::string blobReason_;
  uint64_t changes_ = 0;
  mutable int keyOrder_ = -1;
  mutable size_t lastChain_ = 0;
  bool asciiSame_ = false;  // the code page maps bytes below 0x80 to the same code points  // -1 unknown, 0 records out of key order, 1 in order
};

// ---------------------------------------------------------------- reading

void ParadoxTable::open() {
  dir_ = dirName(path_);
  std::string name = baseName(path_);
  size_t dot = name.find_last_of('.');
  stem_ = dot == std::string::npos ? name : name.substr(0, dot);

  db_.populate = true;
  if (!opts_.forceReadOnly) db_.fd = openRegular(path_, O_RDWR);
  if (db_.fd < 0) db_.fd = openRegular(path_, O_RDONLY);
  if (db_.fd < 0) throw DbError(path_ + ": cannot open: " + openError(errno));
  if (!db_.remap()) throw DbError(path_ + ": cannot map the file: " + std::strerror(errno));
  parseHeader();
  walkChain();
  findCompanions();
  checkWrites();
}

void ParadoxTable::parseHeader() {
  const uint8_t* b = db_.base;
  size_t n = db_.size;
  if (n == 0) corrupt("empty file, not a Paradox table");
  if (n < 0x58) corrupt("file too short for a Paradox header (" + std::to_string(n) + " bytes)");
  recSize_ = le16(b + 0x00);
  headerSize_ = le16(b + 0x02);
  fileType_ = b[0x04];
  uint8_t code = b[0x05];
  version_ = b[0x39];
  if (fileType_ > 8 || version_ < 3 || version_ > 15 || code == 0 || code > 32 || recSize_ == 0 ||
      headerSize_ < 0x58)
    corrupt("not a Paradox table (header values out of range)");
  if (headerSize_ > n) corrupt("truncated: header of " + std::to_string(headerSize_) +
                               " bytes but the file has " + std::to_string(n));
  if (fileType_ != 0 && fileType_ != 2)
    corrupt("is a Paradox index file (type " + std::to_string(fileType_) + "), not a table");
  blockSize_ = uint32_t(code) * 1024;
  numRecords_ = le32(b + 0x06);
  fileBlocks_ = le16(b + 0x0C);
  firstBlock_ = le16(b + 0x0E);
  lastBlock_ = le16(b + 0x10);
  firstFree_ = le16(b + 0x4D);
  keyFields_ = le16(b + 0x23);
  int nf = le16(b + 0x21);
  hdr_.assign(b, b + 0x58);

  uint32_t enc1 = le32(b + 0x25);
  bool dataHeader = version_ >= 5;
  if (dataHeader && headerSize_ < 0x78) corrupt("header too short for its file version");
  bool encrypted;
  // 0xFF00FF00 means "see encryption2" at levels 4+; level 3 files have no encryption2, and
  // writers put the same marker there for an unencrypted table.
  if (!dataHeader)
    encrypted = enc1 != 0 && enc1 != 0xFF00FF00u;
  else if (enc1 == 0xFF00FF00u)
    encrypted = le32(b + 0x5C) != 0;
  else
    encrypted = enc1 != 0;
  if (encrypted)
    throw DbError(path_ + ": the table is password-protected (encrypted); it cannot be read "
                          "without its password");

  if (nf == 0 || nf > 255) corrupt("impossible field count " + std::to_string(nf));
  if (keyFields_ > nf) corrupt("more key fields than fields");
  uint32_t F = dataHeader ? 0x78 : 0x58;
  uint32_t T = version_ >= 12 ? 261 : 79;
  uint64_t namesAt = uint64_t(F) + 6 * nf + 4 + T;
  if (F + 2 * uint64_t(nf) > headerSize_) corrupt("field descriptors run past the header");
  uint32_t off = 0;
  for (int i = 0; i < nf; ++i) {
    uint8_t c = b[F + 2 * i], size = b[F + 2 * i + 1];
    FieldDef fd;
    fd.nativeType = letterOf(c);
    uint32_t w = widthOf(c, size);
    if (!fd.nativeType)
      corrupt("field " + std::to_string(i + 1) + " has an unknown type code " + std::to_string(c));
    if (w == 0)
      corrupt("field " + std::to_string(i + 1) + " has an impossible size " + std::to_string(size));
    fd.type = fieldTypeOf(c);
    fd.length = w;
    fd.decimals = c == kBcd ? size : 0;
    fd.offset = off;
    fd.nullable = true;
    fd.isKey = i < keyFields_;
    if (c == kAlpha) fd.raw = FieldDef::Raw::NulPadded;  // cleared below for unknown pages
    off += w;
    fields_.push_back(fd);
    codes_.push_back(c);
  }
  if (off != recSize_)
    corrupt("the fields take " + std::to_string(off) + " bytes but the record size is " +
            std::to_string(recSize_));
  capacity_ = (blockSize_ - 6) / recSize_;
  if (capacity_ == 0) corrupt("record larger than a data block");

  // Field names follow the table name; then the field numbers and the sort-order name.
  uint64_t p = namesAt;
  for (int i = 0; i < nf; ++i) {
    uint64_t e = p;
    while (e < headerSize_ && b[e]) ++e;
    if (e >= headerSize_) corrupt("field names run past the header");
    fields_[i].name = std::string(reinterpret_cast<const char*>(b + p), size_t(e - p));
    p = e + 1;
  }
  p += 2 * uint64_t(nf);
  if (p < headerSize_) {
    uint64_t e = p;
    while (e < headerSize_ && b[e] >= 0x20 && b[e] < 0x7F && e - p < 32) ++e;
    if (e < headerSize_ && b[e] == 0) sortId_.assign(reinterpret_cast<const char*>(b + p), e - p);
  }
  int cpNum = dataHeader ? le16(b + 0x6A) : 0;
  const CodePage* cp = cpNum ? codePageByNumber(cpNum) : nullptr;
  cp_ = cp ? cp : cpNum ? &asciiOnlyPage(cpNum) : &codePageForSortId(sortId_, version_);
  for (FieldDef& fd : fields_) {
    std::string raw = fd.name;
    fd.name = cp_->decode(raw);
    if (cp_ != cp && cpNum) fd.raw = FieldDef::Raw::None;  // bytes are not in a page we know
  }
  asciiSame_ = true;
  for (int c = 0; c < 0x80; ++c) asciiSame_ &= cp_->toUnicode(uint8_t(c)) == uint32_t(c);
  // Byte order is the collation only for the 'ascii' sort order (sort-order byte 0).
  binaryOrder_ = sortId_.empty() ? b[0x29] == 0 : lower(sortId_) == "ascii";
  for (int i = 0; i < keyFields_; ++i) {
    keyLen_ += fields_[i].length;
    if (codes_[i] == kAlpha) keyHasAlpha_ = true;
    if (isBlobCode(codes_[i])) corrupt("a blob field is part of the primary key");
  }
  if (fileType_ == 0 && keyFields_ == 0) corrupt("keyed table type without key fields");
}

void ParadoxTable::walkChain() {
  blocks_.assign(fileBlocks_ + 1, Blk{});
  order_.clear();
  chainBase_.clear();
  order_.reserve(fileBlocks_);
  chainBase_.reserve(fileBlocks_);
  uint32_t total = 0;
  uint32_t b = firstBlock_;
  if (b == 0 && fileBlocks_ != 0 && numRecords_ != 0) corrupt("records but no first block");
  while (b != 0) {
    if (b > fileBlocks_)
      corrupt("block chain points at block " + std::to_string(b) + " beyond the " +
              std::to_string(fileBlocks_) + " blocks of the file");
    Blk& k = blocks_[b];
    if (k.inChain) corrupt("block chain loops at block " + std::to_string(b));
    uint64_t o = blockOffset(b);
    if (o + 6 > db_.size) corrupt("truncated: block " + std::to_string(b) + " is past the end");
    const uint8_t* h = db_.base + o;
    int16_t ads = int16_t(le16(h + 4));
    uint32_t cnt;
    if (ads == -int32_t(recSize_)) {
      cnt = 0;
    } else if (ads < 0 || ads % int32_t(recSize_) != 0 ||
               uint32_t(ads) / recSize_ + 1 > capacity_) {
      corrupt("block " + std::to_string(b) + " claims an impossible record count");
    } else {
      cnt = uint32_t(ads) / recSize_ + 1;
    }
    if (o + 6 + uint64_t(cnt) * recSize_ > db_.size)
      corrupt("truncated: the records of block " + std::to_string(b) + " run past the end");
    k.inChain = true;
    k.next = le16(h);
    k.prev = le16(h + 2);
    k.count = cnt;
    k.base = total;
    order_.push_back(b);
    chainBase_.push_back(total);
    total += cnt;
    b = k.next;
  }
  slotCount_ = liveCount_ = total;
  materialized_ = false;
  loc_.clear();
  runsValid_ = false;
}

void ParadoxTable::findCompanions() {
  mbPath_ = findFileNoCase(dir_, stem_ + ".MB");
  pxPath_ = findFileNoCase(dir_, stem_ + ".PX");
}

void ParadoxTable::checkWrites() {
  std::string reason;
  auto refuse = [&](const std::string& why) {
    if (reason.empty()) reason = why;
  };
  const uint8_t* b = db_.base;
  if (opts_.forceReadOnly) refuse("the table was opened read-only");
  if (b[0x38]) refuse("the table is write-protected");
  if (b[0x14] || b[0x2A] || b[0x4F]) refuse("the table is flagged for a rebuild");
  if (b[0x3D]) refuse("the table has auxiliary passwords");
  if (liveCount_ != numRecords_)
    refuse("the record count in the header (" + std::to_string(numRecords_) +
           ") disagrees with the data blocks (" + std::to_string(liveCount_) + ")");
  // A last block written only as far as its records reach is normal (Paradox does it).
  if (lastBlock_ != (order_.empty() ? 0u : order_.back()) && !order_.empty())
    refuse("the header's last block does not end the block chain");
  // Free list: must be a clean, loop-free list of blocks outside the chain.
  {
    std::vector<bool> seen(fileBlocks_ + 1, false);
    uint32_t f = firstFree_;
    while (f && reason.empty()) {
      if (f > fileBlocks_ || seen[f] || blocks_[f].inChain || blockOffset(f) + 6 > db_.size) {
        refuse("the list of free blocks is damaged");
        break;
      }
      seen[f] = true;
      f = le16(db_.base + blockOffset(f));
    }
  }
  // Companion files the engine does not keep up to date.
  if (DIR* d = ::opendir(dir_.c_str())) {
    std::string ls = lower(stem_);
    while (dirent* e = ::readdir(d)) {
      std::string n = lower(e->d_name);
      if (n.size() < ls.size() + 2 || n.compare(0, ls.size(), ls) != 0 || n[ls.size()] != '.')
        continue;
      std::string ext = n.substr(ls.size() + 1);
      if (ext == "val") refuse("the table has a validity file (.VAL) that the engine does not keep");
      if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y') &&
          (std::isdigit(uint8_t(ext[1])) || ext[1] == 'g') && std::isxdigit(uint8_t(ext[2])))
        refuse("the table has secondary index files (" + std::string(e->d_name) +
               ") that the engine does not keep up to date");
    }
    ::closedir(d);
  }
  if (fileType_ == 0) {
    if (pxPath_.empty()) {
      refuse("the keyed table has no primary index (.PX)");
    } else {
      // The .PX must describe this table's key.
      int fd = openRegular(pxPath_, O_RDONLY);
      if (fd < 0) refuse("the primary index (.PX) cannot be read: " + openError(errno));
      uint8_t h[0x58 + 2 * 16];
      bool ok = fd >= 0 && ::pread(fd, h, sizeof h, 0) == ssize_t(sizeof h);
      if (fd >= 0) ::close(fd);
      ok = ok && h[0x04] == 1 && le16(h + 0x21) == keyFields_ && le16(h) == keyLen_ + 6 &&
           le32(h + 0x25) == 0 && h[0x05] >= 1 && h[0x05] <= 32 && le16(h + 2) >= 0x58 &&
           keyFields_ <= 16;
      for (int i = 0; ok && i < keyFields_; ++i)
        ok = h[0x58 + 2 * i] == codes_[i] && widthOf(h[0x58 + 2 * i], h[0x59 + 2 * i]) ==
                                                 fields_[i].length;
      if (!ok) refuse("the primary index (.PX) does not match the table");
    }
  }
  if (reason.empty() && ::access(path_.c_str(), W_OK) != 0) refuse("the table file is read-only");
  tableReason_ = reason;

  // Blobs: writable when an .MB exists and is sane, or none is needed yet.
  bool hasBlob = false;
  for (uint8_t c : codes_) hasBlob |= isBlobCode(c);
  if (hasBlob) {
    if (!mbPath_.empty()) {
      struct stat st;
      if (::stat(mbPath_.c_str(), &st) != 0 || st.st_size % 4096 != 0 || st.st_size < 4096 ||
          ::access(mbPath_.c_str(), W_OK) != 0) {
        blobWritable_ = false;
        blobReason_ = "the blob file (.MB) is damaged or read-only";
      }
    } else {
      // Records that point into a missing blob file: a new one would hide the loss.
      bool refs = false;
      for (const RecordRun& run : runs())
        for (uint32_t k = 0; k < run.count && !refs; ++k)
          refs = !blobLocs(run.data + size_t(k) * run.stride).empty();
      if (refs) {
        blobWritable_ = false;
        blobReason_ = "the blob file (.MB) is missing";
      }
    }
  }

  caps_ = Capabilities{};
  caps_.canEditField.assign(fields_.size(), false);
  if (!tableReason_.empty()) {
    caps_.reason = tableReason_;
    return;
  }
  caps_.canDelete = true;
  bool orderKnown = fileType_ == 2 || binaryOrder_ || !keyHasAlpha_;
  caps_.canInsert = orderKnown;
  std::string why;
  if (!orderKnown)
    why = "the key order of sort order '" + sortId_ +
          "' cannot be reproduced: inserts and key changes are refused";
  for (size_t i = 0; i < fields_.size(); ++i) {
    uint8_t c = codes_[i];
    bool ok = true;
    if (c == kAutoInc) ok = false;
    if (int(i) < keyFields_ && !orderKnown) ok = false;
    if (c == kGraphic) {
      ok = false;
      if (why.empty()) why = "graphic fields cannot be written";
    }
    if (isBlobCode(c) && !blobWritable_) {
      ok = false;
      if (why.empty()) why = blobReason_;
    }
    caps_.canEditField[i] = ok;
  }
  caps_.reason = why;
}

void ParadoxTable::locate(RecNo r, uint32_t& b, uint32_t& pos) const {
  if (materialized_) {
    b = loc_[r] >> 16;
    pos = loc_[r] & 0xFFFF;
    return;
  }
  // Reads mostly go record after record: try the block of the last lookup first.
  size_t c = lastChain_;
  if (c < order_.size() && r >= chainBase_[c] && r - chainBase_[c] < blocks_[order_[c]].count) {
    b = order_[c];
    pos = r - chainBase_[c];
    return;
  }
  size_t i = size_t(std::upper_bound(chainBase_.begin(), chainBase_.end(), r) - chainBase_.begin());
  // Skip back over empty blocks that share the base.
  while (i > 0 && blocks_[order_[i - 1]].count == 0) --i;
  --i;
  b = order_[i];
  pos = r - chainBase_[i];
  lastChain_ = i;
}

const std::vector<RecordRun>& ParadoxTable::runs() const {
  if (runsValid_) return runs_;
  runs_.clear();
  for (uint32_t b : order_) {
    const Blk& k = blocks_[b];
    if (k.count == 0) continue;
    if (!materialized_) {
      runs_.push_back({k.base, k.count, posPtr(b, 0), recSize_, -1});
      continue;
    }
    uint32_t s = 0;
    while (s < k.count) {
      uint32_t e = s + 1;
      while (e < k.count && k.slots[e] == k.slots[e - 1] + 1) ++e;
      runs_.push_back({k.slots[s], e - s, posPtr(b, s), recSize_, -1});
      s = e;
    }
  }
  runsValid_ = true;
  return runs_;
}

bool ParadoxTable::openMb() const {
  if (mbTried_) return mb_.base != nullptr;
  mbTried_ = true;
  if (mbPath_.empty()) return false;
  mb_.fd = openRegular(mbPath_, O_RDONLY);
  if (mb_.fd < 0) return false;
  return mb_.remap() && mb_.base;
}

std::string ParadoxTable::readBlob(const uint8_t* p, uint32_t width, uint8_t code, int f) const {
  uint32_t leader = width - 10;
  const uint8_t* t = p + leader;
  uint32_t loc = le32(t), len = le32(t + 4);
  auto bad = [&](const std::string& what) -> CorruptFile {
    return CorruptFile(mbPath_.empty() ? path_ : mbPath_,
                       "blob of field '" + fields_[f].name + "': " + what);
  };
  if (len == 0) return {};
  if (len <= leader && loc == 0) return std::string(reinterpret_cast<const char*>(p), len);
  if (loc == 0) throw bad("the data lies outside the record but no position is stored");
  if (!openMb()) throw bad("the blob file (.MB) is missing");
  uint64_t blockAt = loc & 0xFFFFFF00u;
  uint32_t idx = loc & 0xFF;
  if (blockAt == 0 || blockAt + 3 > mb_.size) throw bad("points past the end of the blob file");
  const uint8_t* blk = mb_.base + blockAt;
  if (idx == 0xFF) {
    if (blk[0] != 2) throw bad("points at a block of the wrong type");
    if (blockAt + 9 > mb_.size || le32(blk + 3) != len) throw bad("length does not match");
    uint32_t skip = code == kGraphic ? 8 : 0;
    if (len < skip) throw bad("graphic blob shorter than its header");
    if (blockAt + 9 + uint64_t(len) > mb_.size) throw bad("runs past the end of the blob file");
    return std::string(reinterpret_cast<const char*>(blk + 9 + skip), len - skip);
  }
  if (blk[0] != 3) throw bad("points at a block of the wrong type");
  if (idx > 63 || blockAt + 4096 > mb_.size) throw bad("bad entry in a sub-allocated block");
  const uint8_t* e = blk + 12 + 5 * idx;
  uint32_t dataOff = uint32_t(e[0]) * 16, chunks = e[1], last = e[4];
  if (e[0] == 0 || chunks == 0 || last == 0 || last > 16 || (chunks - 1) * 16 + last != len ||
      dataOff + uint64_t(len) > 4096)
    throw bad("the sub-allocated entry does not match the record");
  return std::string(reinterpret_cast<const char*>(blk + dataOff), len);
}

Value ParadoxTable::value(RecNo r, int f) const {
  if (f < 0 || size_t(f) >= fields_.size())
    throw DbError(path_ + ": no field number " + std::to_string(f));
  const uint8_t* rec = recordPtr(r);
  const FieldDef& fd = fields_[f];
  const uint8_t* p = rec + fd.offset;
  uint8_t c = codes_[f];
  if (isBlobCode(c)) {
    std::string data = readBlob(p, fd.length, c, f);
    if (data.empty()) return Value::null();
    if (c == kMemo) return Value::string(cp_->decode(data));
    return Value::bytes(std::move(data));
  }
  if (c == kAlpha && asciiSame_) {
    // Plain ASCII text is its own UTF-8 in such a page: no per-character decoding.
    uint32_t n = 0;
    bool ascii = true;
    while (n < fd.length && p[n]) ascii &= p[n++] < 0x80;
    if (n == 0) return Value::null();
    if (ascii) return Value::string(std::string(reinterpret_cast<const char*>(p), n));
  }
  return decodeField(c, fd.length, fd.decimals, p, *cp_);
}

// ---------------------------------------------------------------- writing

void ParadoxTable::requireWrites(const char* what) const {
  if (!tableReason_.empty())
    throw DbError(path_ + ": cannot " + std::string(what) + ": " + tableReason_);
}

// Placing a record by key is only sound when the records already are in key order.
void ParadoxTable::requireKeyOrder() const {
  if (fileType_ != 0) return;
  if (keyOrder_ < 0) {
    keyOrder_ = 1;
    const uint8_t* last = nullptr;
    for (uint32_t b : order_)
      for (uint32_t i = 0; i < blocks_[b].count && keyOrder_; ++i) {
        const uint8_t* p = posPtr(b, i);
        if (last && keyCompare(last, p) >= 0) keyOrder_ = 0;
        last = p;
      }
  }
  if (!keyOrder_)
    throw DbError(path_ + ": the records are not in key order; the table needs a rebuild before "
                          "records can be added or keys changed");
}

void ParadoxTable::materialize() {
  if (materialized_) return;
  loc_.assign(slotCount_, 0);
  for (uint32_t b : order_) {
    Blk& k = blocks_[b];
    k.slots.resize(k.count);
    for (uint32_t i = 0; i < k.count; ++i) {
      k.slots[i] = k.base + i;
      loc_[k.base + i] = (b << 16) | i;
    }
  }
  materialized_ = true;
}

void ParadoxTable::remapAfterWrite() {
  if (!db_.remap()) throw DbError(path_ + ": cannot map the file after writing");
  runsValid_ = false;
  ++changes_;
}

std::string ParadoxTable::blockRecords(uint32_t b) const {
  return std::string(reinterpret_cast<const char*>(posPtr(b, 0)),
                     size_t(blocks_[b].count) * recSize_);
}

void ParadoxTable::writeBlock(uint32_t b, const std::string& records, uint32_t count, bool full) {
  Blk& k = blocks_[b];
  std::string buf(full ? blockSize_ : 6 + records.size(), '\0');
  put16(reinterpret_cast<uint8_t*>(&buf[0]), k.next);
  put16(reinterpret_cast<uint8_t*>(&buf[2]), k.prev);
  put16(reinterpret_cast<uint8_t*>(&buf[4]), uint16_t(int16_t((int32_t(count) - 1) * int32_t(recSize_))));
  std::memcpy(&buf[6], records.data(), records.size());
  pwriteAll(db_.fd, buf.data(), buf.size(), blockOffset(b), path_);
  k.count = count;
}

void ParadoxTable::writeLinks(uint32_t b, uint16_t next, uint16_t prev) {
  uint8_t h[4];
  put16(h, next);
  put16(h + 2, prev);
  pwriteAll(db_.fd, h, 4, blockOffset(b), path_);
  blocks_[b].next = next;
  blocks_[b].prev = prev;
}

void ParadoxTable::writeHeader() {
  uint8_t* h = hdr_.data();
  put32(h + 0x06, numRecords_);
  put16(h + 0x0A, uint16_t(fileBlocks_));
  put16(h + 0x0C, uint16_t(fileBlocks_));
  put16(h + 0x0E, uint16_t(firstBlock_));
  put16(h + 0x10, uint16_t(lastBlock_));
  put16(h + 0x3A, uint16_t(fileBlocks_));
  put16(h + 0x4D, uint16_t(firstFree_));
  pwriteAll(db_.fd, h, hdr_.size(), 0, path_);
}

// A fresh, unlinked block: popped from the free list or appended (the header learns of an
// appended block before anything links to it).
uint32_t ParadoxTable::allocBlock() {
  uint32_t b;
  if (firstFree_) {
    b = firstFree_;
    firstFree_ = le16(db_.base + blockOffset(b));
    writeHeader();
  } else {
    if (fileBlocks_ >= 0xFFFF) throw DbError(path_ + ": the table is full (65535 blocks)");
    b = fileBlocks_ + 1;
    std::string zero(blockSize_, '\0');
    put16(reinterpret_cast<uint8_t*>(&zero[4]), uint16_t(int16_t(-int32_t(recSize_))));
    pwriteAll(db_.fd, zero.data(), zero.size(), blockOffset(b), path_);
    fileBlocks_ = b;
    blocks_.resize(b + 1);
    writeHeader();
  }
  blocks_[b] = Blk{};
  return b;
}

void ParadoxTable::freeBlock(uint32_t b) {
  Blk& k = blocks_[b];
  k = Blk{};
  k.next = uint16_t(firstFree_);
  std::string none;
  writeBlock(b, none, 0, false);
  firstFree_ = b;
}

void ParadoxTable::findKeyPlace(const uint8_t* key, size_t& ci, uint32_t& pos, RecNo& dup) const {
  dup = RecNo(-1);
  ci = 0;
  pos = 0;
  // Last non-empty block whose first key <= key.
  size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint32_t b = order_[mid];
    if (blocks_[b].count == 0 || keyCompare(posPtr(b, 0), key) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  ci = lo == 0 ? 0 : lo - 1;
  uint32_t b = order_[ci];
  uint32_t l = 0, h = blocks_[b].count;
  while (l < h) {
    uint32_t m = (l + h) / 2;
    if (keyCompare(posPtr(b, m), key) < 0)
      l = m + 1;
    else
      h = m;
  }
  pos = l;
  if (l < blocks_[b].count && keyCompare(posPtr(b, l), key) == 0) dup = blocks_[b].slots[l];
}

void ParadoxTable::placeRecord(const std::vector<uint8_t>& img, RecNo slot) {
  std::string rec(reinterpret_cast<const char*>(img.data()), recSize_);
  if (order_.empty()) {
    uint32_t b = allocBlock();
    Blk& k = blocks_[b];
    k.inChain = true;
    k.slots = {slot};
    writeBlock(b, rec, 1, false);
    order_.push_back(b);
    firstBlock_ = lastBlock_ = b;
    loc_[slot] = b << 16;
    writeHeader();
    return;
  }
  size_t ci;
  uint32_t pos;
  if (fileType_ == 0) {
    RecNo dup;
    findKeyPlace(img.data(), ci, pos, dup);
  } else {
    ci = order_.size() - 1;
    pos = blocks_[order_[ci]].count;
  }
  uint32_t b = order_[ci];
  Blk& k = blocks_[b];
  if (k.count < capacity_) {
    std::string recs = blockRecords(b);
    recs.insert(size_t(pos) * recSize_, rec);
    writeBlock(b, recs, k.count + 1, false);
    k.slots.insert(k.slots.begin() + pos, slot);
    for (uint32_t i = pos; i < k.count; ++i) loc_[k.slots[i]] = (b << 16) | i;
    return;
  }
  // Full: a new block after b takes the upper part (or only the new record at the end).
  std::string recs = blockRecords(b);
  std::vector<RecNo> slots = k.slots;
  recs.insert(size_t(pos) * recSize_, rec);
  slots.insert(slots.begin() + pos, slot);
  uint32_t total = uint32_t(slots.size());
  uint32_t keep = (pos == k.count && k.next == 0) ? k.count : total / 2;
  uint32_t nb = allocBlock();
  Blk& n = blocks_[nb];
  Blk& kb = blocks_[b];  // allocBlock may have resized blocks_
  n.inChain = true;
  n.next = kb.next;
  n.prev = uint16_t(b);
  n.slots.assign(slots.begin() + keep, slots.end());
  writeBlock(nb, recs.substr(size_t(keep) * recSize_), total - keep, false);
  kb.next = uint16_t(nb);
  kb.slots.assign(slots.begin(), slots.begin() + keep);
  writeBlock(b, recs.substr(0, size_t(keep) * recSize_), keep, false);  // links nb: one write
  if (n.next) writeLinks(n.next, blocks_[n.next].next, uint16_t(nb));
  order_.insert(order_.begin() + ci + 1, nb);
  if (lastBlock_ == b) lastBlock_ = nb;
  for (uint32_t i = 0; i < kb.count; ++i) loc_[kb.slots[i]] = (b << 16) | i;
  for (uint32_t i = 0; i < n.count; ++i) loc_[n.slots[i]] = (nb << 16) | i;
}

void ParadoxTable::dropRecords(const std::vector<RecNo>& slots) {
  std::map<uint32_t, std::set<uint32_t>> byBlock;
  for (RecNo r : slots) byBlock[loc_[r] >> 16].insert(loc_[r] & 0xFFFF);
  std::vector<uint32_t> emptied;
  for (auto& [b, gone] : byBlock) {
    Blk& k = blocks_[b];
    std::string recs;
    std::vector<RecNo> keep;
    for (uint32_t i = 0; i < k.count; ++i) {
      if (gone.count(i)) continue;
      recs.append(reinterpret_cast<const char*>(posPtr(b, i)), recSize_);
      keep.push_back(k.slots[i]);
    }
    if (keep.empty() && order_.size() > 1) {
      emptied.push_back(b);
      continue;  // unlinked below, in one write each; its records are still readable meanwhile
    }
    writeBlock(b, recs, uint32_t(keep.size()), false);
    k.slots = keep;
    for (uint32_t i = 0; i < k.count; ++i) loc_[k.slots[i]] = (b << 16) | i;
  }
  for (RecNo r : slots) loc_[r] = 0;
  while (!emptied.empty()) {
    uint32_t b = emptied.front();
    emptied.erase(emptied.begin());
    if (order_.size() == 1) {  // the last block left: keep it, empty
      std::string none;
      writeBlock(b, none, 0, false);
      blocks_[b].slots.clear();
      continue;
    }
    size_t ci = size_t(std::find(order_.begin(), order_.end(), b) - order_.begin());
    if (ci == 0) {
      // The first block is never freed: it takes over its successor's records instead.
      uint32_t nb = order_[1];
      auto ne = std::find(emptied.begin(), emptied.end(), nb);
      bool nEmptied = ne != emptied.end();
      if (nEmptied) emptied.erase(ne);
      std::string recs = nEmptied ? std::string() : blockRecords(nb);
      std::vector<RecNo> ns = nEmptied ? std::vector<RecNo>() : blocks_[nb].slots;
      Blk& k = blocks_[b];
      k.next = blocks_[nb].next;
      writeBlock(b, recs, uint32_t(ns.size()), false);
      k.slots = ns;
      for (uint32_t i = 0; i < k.count; ++i) loc_[k.slots[i]] = (b << 16) | i;
      if (k.next) writeLinks(k.next, blocks_[k.next].next, uint16_t(b));
      if (lastBlock_ == nb) lastBlock_ = b;
      order_.erase(order_.begin() + 1);
      freeBlock(nb);
      if (k.count == 0) emptied.insert(emptied.begin(), b);  // still empty: go round again
      continue;
    }
    Blk& k = blocks_[b];
    uint32_t pb = order_[ci - 1];
    writeLinks(pb, k.next, blocks_[pb].prev);
    if (k.next) writeLinks(k.next, blocks_[k.next].next, uint16_t(pb));
    if (lastBlock_ == b) lastBlock_ = pb;
    order_.erase(order_.begin() + ci);
    freeBlock(b);
  }
}

std::vector<uint32_t> ParadoxTable::blobLocs(const uint8_t* rec) const {
  std::vector<uint32_t> out;
  for (size_t f = 0; f < fields_.size(); ++f) {
    if (!isBlobCode(codes_[f])) continue;
    const uint8_t* t = rec + fields_[f].offset + fields_[f].length - 10;
    uint32_t loc = le32(t), len = le32(t + 4);
    if (loc && len > fields_[f].length - 10) out.push_back(loc);
  }
  return out;
}

void ParadoxTable::rebuildPx(uint32_t changed) {
  if (fileType_ != 0) return;
  try {
    writePx(changed);
  } catch (const DbError& e) {
    // The table itself has changed by now; say so rather than suggest nothing happened.
    throw DbError(path_ + ": the change was made, but the primary index could not be rewritten (" +
                  e.what() + ")");
  }
}

void ParadoxTable::writePx(uint32_t changed) {
  int fd = openRegular(pxPath_, O_RDONLY);
  if (fd < 0) throw DbError(pxPath_ + ": cannot open the primary index");
  uint8_t h0[4];
  if (::pread(fd, h0, 4, 0) != 4) {
    ::close(fd);
    throw DbError(pxPath_ + ": cannot read the primary index");
  }
  uint32_t hs = le16(h0 + 2);
  std::vector<uint8_t> head(hs);
  bool ok = ::pread(fd, head.data(), hs, 0) == ssize_t(hs);
  ::close(fd);
  if (!ok) throw DbError(pxPath_ + ": cannot read the primary index header");
  uint32_t bs = uint32_t(head[0x05]) * 1024, rs = keyLen_ + 6;
  uint32_t cap = (bs - 6) / rs;
  struct Entry {
    std::string key;
    uint32_t block;
    uint32_t count;
  };
  std::vector<Entry> level;
  for (uint32_t b : order_)
    if (blocks_[b].count)
      level.push_back({std::string(reinterpret_cast<const char*>(posPtr(b, 0)), keyLen_), b,
                       blocks_[b].count});
  std::vector<std::string> pxBlocks;
  uint32_t entries = 0, levels = 0;
  auto emit = [&](const std::vector<Entry>& es, size_t from, size_t to) {
    std::string blk(bs, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    put16(p + 4, uint16_t(int16_t((int32_t(to - from) - 1) * int32_t(rs))));
    for (size_t i = from; i < to; ++i) {
      uint8_t* e = p + 6 + (i - from) * rs;
      std::memcpy(e, es[i].key.data(), keyLen_);
      putInt(e + keyLen_, 2, es[i].block);
      putInt(e + keyLen_ + 2, 2, es[i].count & 0xFFFF);
      putInt(e + keyLen_ + 4, 2, es[i].count >> 16);
    }
    pxBlocks.push_back(std::move(blk));
    entries += uint32_t(to - from);
    return uint32_t(pxBlocks.size());
  };
  while (true) {
    ++levels;
    if (level.empty()) {
      emit(level, 0, 0);
      break;
    }
    std::vector<Entry> up;
    for (size_t i = 0; i < level.size(); i += cap) {
      size_t to = std::min(level.size(), i + cap);
      uint32_t sum = 0;
      for (size_t j = i; j < to; ++j) sum += level[j].count;
      uint32_t n = emit(level, i, to);
      up.push_back({level[i].key, n, sum});
    }
    if (up.size() == 1) break;
    level = std::move(up);
  }
  uint32_t m = uint32_t(pxBlocks.size());
  for (uint32_t i = 0; i < m; ++i) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&pxBlocks[i][0]);
    put16(p, i + 1 < m ? uint16_t(i + 2) : 0);
    put16(p + 2, uint16_t(i));
  }
  uint8_t* h = head.data();
  put32(h + 0x06, entries);
  put16(h + 0x0A, uint16_t(m));
  put16(h + 0x0C, uint16_t(m));
  put16(h + 0x0E, 1);
  put16(h + 0x10, uint16_t(m));
  put16(h + 0x1E, uint16_t(m));  // the root is written last
  h[0x20] = uint8_t(levels);
  put16(h + 0x3A, uint16_t(m));
  put16(h + 0x4D, 0);
  h[0x2C] = uint8_t(h[0x2C] + changed);  // Paradox checks that this moves with every change
  std::string tmp = pxPath_ + ".tabrix-new";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw DbError(tmp + ": cannot write the primary index: " + std::strerror(errno));
  struct stat st;
  if (::stat(pxPath_.c_str(), &st) == 0) (void)::fchmod(out, st.st_mode & 07777);
  try {
    pwriteAll(out, head.data(), head.size(), 0, tmp);
    for (uint32_t i = 0; i < m; ++i)
      pwriteAll(out, pxBlocks[i].data(), bs, hs + uint64_t(i) * bs, tmp);
  } catch (...) {
    ::close(out);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(out);
  if (::rename(tmp.c_str(), pxPath_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw DbError(pxPath_ + ": cannot replace the primary index: " + std::strerror(errno));
  }
}

int64_t ParadoxTable::nextAutoInc(int f) const {
  int64_t maxv = 0;
  for (const RecordRun& run : runs()) {
    const uint8_t* p = run.data + fields_[f].offset;
    for (uint32_t k = 0; k < run.count; ++k, p += run.stride) {
      bool blank;
      int64_t v = getInt(p, 4, &blank);
      if (!blank) maxv = std::max(maxv, v);
    }
  }
  int64_t counter = int64_t(le32(hdr_.data() + 0x49));
  return std::max(counter, maxv + 1);
}

// ---- blobs

void ParadoxTable::mbCreate() {
  std::string p = dir_ + "/" + stem_ + ".MB";
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw DbError(p + ": cannot create the blob file: " + std::strerror(errno));
  uint8_t h[4096] = {};
  h[1] = 1;
  h[3] = 1;
  const uint8_t k[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
  std::memcpy(h + 5, k, 6);
  put16(h + 0x0B, 0x1000);
  put16(h + 0x0D, 0x1000);
  h[0x10] = 0x10;
  put16(h + 0x11, 0x40);
  put16(h + 0x13, 0x800);
  put16(h + 0x29, 0x02A1);
  try {
    pwriteAll(fd, h, sizeof h, 0, p);
  } catch (...) {
    ::close(fd);
    ::unlink(p.c_str());
    throw;
  }
  ::close(fd);
  mb_.close();
  mbPath_ = p;
  mbTried_ = false;
}

uint32_t ParadoxTable::mbAlloc(const std::string& data, uint16_t& mod) {
  if (mbPath_.empty()) mbCreate();
  if (!openMb()) throw DbError(mbPath_ + ": cannot open the blob file");
  int wfd = ::open(mbPath_.c_str(), O_WRONLY | O_CLOEXEC);
  if (wfd < 0) throw DbError(mbPath_ + ": cannot write the blob file: " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{wfd};
  mod = uint16_t(le16(mb_.base + 3) + 1);
  uint8_t m2[2];
  put16(m2, mod);
  uint64_t end = mb_.size;
  uint32_t len = uint32_t(data.size());
  uint32_t loc;
  if (len > 2048) {
    uint32_t units = (len + 9 + 4095) / 4096;
    if (units > 0xFFFF || end + uint64_t(units) * 4096 > 0xFFFFFF00u)
      throw DbError(mbPath_ + ": the blob is too large for the blob file");
    std::string blk(size_t(units) * 4096, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&blk[0]);
    p[0] = 2;
    put16(p + 1, uint16_t(units));
    put32(p + 3, len);
    put16(p + 7, mod);
    std::memcpy(p + 9, data.data(), len);
    pwriteAll(wfd, blk.data(), blk.size(), end, mbPath_);
    loc = uint32_t(end) | 0xFF;
  } else {
    uint32_t chunks = (len + 15) / 16;
    uint8_t last = uint8_t(len - (chunks - 1) * 16);
    // A sub-allocated block with a free entry and room after its last used chunk.
    uint64_t at = 4096, found = 0;
    int entry = -1;
    uint32_t firstChunk = 0;
    while (at + 3 <= mb_.size && !found) {
      const uint8_t* b = mb_.base + at;
      uint32_t units = le16(b + 1);
      if (units == 0) break;
      if (b[0] == 3 && at + 4096 <= mb_.size) {
        uint32_t used = 21;
        int freeE = -1;
        for (int i = 63; i >= 0; --i) {
          const uint8_t* e = b + 12 + 5 * i;
          if (e[0] == 0) {
            if (freeE < 0) freeE = i;
          } else {
            used = std::max<uint32_t>(used, uint32_t(e[0]) + e[1]);
          }
        }
        if (freeE >= 0 && used + chunks <= 256) {
          found = at;
          entry = freeE;
          firstChunk = used;
        }
      }
      at += uint64_t(units) * 4096;
    }
    if (!found) {
      std::string blk(4096, '\0');
      blk[0] = 3;
      blk[1] = 1;
      pwriteAll(wfd, blk.data(), blk.size(), end, mbPath_);
      found = end;
      entry = 63;
      firstChunk = 21;
    }
    pwriteAll(wfd, data.data(), len, found + uint64_t(firstChunk) * 16, mbPath_);
    uint8_t e[5] = {uint8_t(firstChunk), uint8_t(chunks), m2[0], m2[1], last};
    pwriteAll(wfd, e, 5, found + 12 + 5 * uint64_t(entry), mbPath_);
    loc = uint32_t(found) | uint32_t(entry);
  }
  pwriteAll(wfd, m2, 2, 3, mbPath_);
  mb_.remap();
  return loc;
}

void ParadoxTable::mbFree(uint32_t loc) {
  // A blob file we do not write to keeps the blob (orphaned: it wastes space, breaks nothing).
  if (!blobWritable_ || mbPath_.empty() || !openMb()) return;
  uint64_t at = loc & 0xFFFFFF00u;
  uint32_t idx = loc & 0xFF;
  if (at == 0 || at + 4096 > mb_.size) return;
  int wfd = ::open(mbPath_.c_str(), O_WRONLY | O_CLOEXEC);
  if (wfd < 0) return;  // a blob left allocated breaks no pointer
  try {
    if (idx == 0xFF && mb_.base[at] == 2) {
      uint8_t t = 4;
      pwriteAll(wfd, &t, 1, at, mbPath_);
    } else if (idx < 64 && mb_.base[at] == 3) {
      uint8_t z[5] = {};
      pwriteAll(wfd, z, 5, at + 12 + 5 * idx, mbPath_);
    }
  } catch (const DbError&) {
  }
  ::close(wfd);
}

void ParadoxTable::putBlob(uint8_t* p, uint32_t width, const std::string& data, int f,
                           std::vector<uint32_t>& allocated) {
  uint32_t leader = width - 10;
  std::memset(p, 0, width);
  if (data.empty()) return;
  std::memcpy(p, data.data(), std::min<size_t>(leader, data.size()));
  put32(p + leader + 4, uint32_t(data.size()));
  if (data.size() <= leader) return;
  uint16_t mod;
  uint32_t loc = mbAlloc(data, mod);
  allocated.push_back(loc);
  put32(p + leader, loc);
  put16(p + leader + 8, mod);
}

std::vector<uint8_t> ParadoxTable::buildImage(const std::vector<std::pair<int, Value>>& changes,
                                              const uint8_t* from, bool inserting) {
  std::vector<uint8_t> img(recSize_, 0);
  if (from) std::memcpy(img.data(), from, recSize_);
  std::vector<bool> seen(fields_.size(), false);
  // First every plain field (no file touched), then the blobs.
  for (const auto& [f, v] : changes) {
    if (f < 0 || size_t(f) >= fields_.size())
      throw DbError(path_ + ": no field number " + std::to_string(f));
    const FieldDef& fd = fields_[f];
    std::string what = path_ + ": field '" + fd.name + "'";
    if (seen[f]) throw DbError(what + " is given twice");
    seen[f] = true;
    if (!caps_.canEditField[f]) {
      if (inserting && v.isNull()) continue;
      throw DbError(what + " cannot be changed" +
                    (codes_[f] == kAutoInc ? std::string(": it is an autoincrement field")
                                           : ": " + caps_.reason));
    }
    if (isBlobCode(codes_[f])) {
      if (!v.isNull() && v.kind != Value::Kind::Text && v.kind != Value::Kind::Bytes)
        throw DbError(what + ": value of the wrong kind for this field");
      continue;
    }
    encodeField(codes_[f], fd.length, fd.decimals, v, *cp_, img.data() + fd.offset, what);
  }
  return img;
}

void ParadoxTable::update(RecNo r, std::string_view expected,
                          const std::vector<std::pair<int, Value>>& changes) {
  requireWrites("change a record");
  if (!isLive(r))
    throw DbError(path_ + ": the record was deleted by another user of the table");
  if (recordBytes(r) != expected)
    throw DbError(path_ + ": the record was changed by another user of the table");
  std::vector<uint8_t> img = buildImage(changes, recordPtr(r), false);
  // Blob encodings need the code page and are checked before anything is written.
  std::vector<std::pair<int, std::string>> blobs;
  for (const auto& [f, v] : changes) {
    if (!isBlobCode(codes_[f])) continue;
    std::string data;
    if (v.kind == Value::Kind::Text && codes_[f] == kMemo) {
      if (!cp_->encode(v.text, data))
        throw DbError(path_ + ": field '" + fields_[f].name + "': the text holds a character "
                      "that code page " + std::to_string(cp_->number()) + " cannot store");
    } else {
      data = v.text;
    }
    blobs.push_back({f, std::move(data)});
  }
  bool keyChanged = keyLen_ && std::memcmp(img.data(), recordPtr(r), keyLen_) != 0;
  if (keyChanged) requireKeyOrder();
  size_t ci = 0;
  uint32_t pos = 0;
  bool inPlace = true;
  materialize();
  if (keyChanged) {
    RecNo dup;
    findKeyPlace(img.data(), ci, pos, dup);
    if (dup != RecNo(-1)) throw DbError(path_ + ": a record with this key already exists");
    uint32_t b = loc_[r] >> 16, p = loc_[r] & 0xFFFF;
    // Still between its neighbours: stays where it is.
    const uint8_t* prevRec = nullptr;
    const uint8_t* nextRec = nullptr;
    size_t bi = size_t(std::find(order_.begin(), order_.end(), b) - order_.begin());
    if (p > 0) prevRec = posPtr(b, p - 1);
    else if (bi > 0) prevRec = posPtr(order_[bi - 1], blocks_[order_[bi - 1]].count - 1);
    if (p + 1 < blocks_[b].count) nextRec = posPtr(b, p + 1);
    else if (bi + 1 < order_.size() && blocks_[order_[bi + 1]].count) nextRec = posPtr(order_[bi + 1], 0);
    inPlace = (!prevRec || keyCompare(prevRec, img.data()) < 0) &&
              (!nextRec || keyCompare(img.data(), nextRec) < 0);
  }
  std::vector<uint32_t> allocated, oldBlobs;
  try {
    for (auto& [f, data] : blobs) {
      const FieldDef& fd = fields_[f];
      const uint8_t* t = recordPtr(r) + fd.offset + fd.length - 10;
      uint32_t loc = le32(t), len = le32(t + 4);
      if (loc && len > fd.length - 10) oldBlobs.push_back(loc);
      putBlob(img.data() + fd.offset, fd.length, data, f, allocated);
    }
  } catch (...) {
    for (uint32_t l : allocated) mbFree(l);
    throw;
  }
  uint32_t curB = loc_[r] >> 16, curP = loc_[r] & 0xFFFF;
  if (inPlace) {
    pwriteAll(db_.fd, img.data(), recSize_, blockOffset(curB) + 6 + uint64_t(curP) * recSize_, path_);
    if (keyChanged) {
      remapAfterWrite();
      rebuildPx(2);
    }
  } else if (order_[ci] == curB) {
    // Moving inside its block: one write of the block.
    Blk& k = blocks_[curB];
    std::string recs = blockRecords(curB);
    recs.erase(size_t(curP) * recSize_, recSize_);
    uint32_t np = pos > curP ? pos - 1 : pos;
    recs.insert(size_t(np) * recSize_, reinterpret_cast<const char*>(img.data()), recSize_);
    writeBlock(curB, recs, k.count, false);
    k.slots.erase(k.slots.begin() + curP);
    k.slots.insert(k.slots.begin() + np, r);
    for (uint32_t i = 0; i < k.count; ++i) loc_[k.slots[i]] = (curB << 16) | i;
    remapAfterWrite();
    rebuildPx(2);
  } else {
    // The new copy lands first, then the old one goes: a crash in between keeps both.
    RecNo tmp = slotCount_;
    loc_.push_back(0);
    placeRecord(img, tmp);
    remapAfterWrite();
    dropRecords({r});
    uint32_t l = loc_[tmp];
    Blk& k = blocks_[l >> 16];
    k.slots[l & 0xFFFF] = r;
    loc_[r] = l;
    loc_.pop_back();
    writeHeader();
    remapAfterWrite();
    rebuildPx(2);
  }
  for (uint32_t l : oldBlobs) mbFree(l);
  remapAfterWrite();
}

RecNo ParadoxTable::insert(const std::vector<std::pair<int, Value>>& values) {
  requireWrites("add a record");
  if (!caps_.canInsert) throw DbError(path_ + ": cannot add a record: " + caps_.reason);
  if (numRecords_ >= 0x7FFFFFFF) throw DbError(path_ + ": the table is full");
  std::vector<uint8_t> img = buildImage(values, nullptr, true);
  std::vector<std::pair<int, std::string>> blobs;
  for (const auto& [f, v] : values) {
    if (!isBlobCode(codes_[f]) || v.isNull()) continue;
    std::string data;
    if (v.kind == Value::Kind::Text && codes_[f] == kMemo) {
      if (!cp_->encode(v.text, data))
        throw DbError(path_ + ": field '" + fields_[f].name + "': the text holds a character "
                      "that code page " + std::to_string(cp_->number()) + " cannot store");
    } else {
      data = v.text;
    }
    blobs.push_back({f, std::move(data)});
  }
  int autoField = -1;
  int64_t autoVal = 0;
  for (size_t f = 0; f < fields_.size(); ++f)
    if (codes_[f] == kAutoInc) {
      autoField = int(f);
      autoVal = nextAutoInc(int(f));
      if (autoVal > 2147483646) throw DbError(path_ + ": the autoincrement counter is exhausted");
      putInt(img.data() + fields_[f].offset, 4, autoVal);
    }
  requireKeyOrder();
  materialize();
  if (fileType_ == 0) {
    size_t ci;
    uint32_t pos;
    RecNo dup = RecNo(-1);
    if (!order_.empty()) findKeyPlace(img.data(), ci, pos, dup);
    if (dup != RecNo(-1)) throw DbError(path_ + ": a record with this key already exists");
  }
  std::vector<uint32_t> allocated;
  try {
    for (auto& [f, data] : blobs)
      putBlob(img.data() + fields_[f].offset, fields_[f].length, data, f, allocated);
  } catch (...) {
    for (uint32_t l : allocated) mbFree(l);
    throw;
  }
  RecNo slot = slotCount_;
  loc_.push_back(0);
  placeRecord(img, slot);
  ++slotCount_;
  ++liveCount_;
  ++numRecords_;
  if (autoField >= 0) put32(hdr_.data() + 0x49, uint32_t(autoVal + 1));
  writeHeader();
  remapAfterWrite();
  rebuildPx(1);
  return slot;
}

void ParadoxTable::remove(const std::vector<RecNo>& recs) {
  if (recs.empty()) return;
  requireWrites("delete records");
  std::vector<RecNo> sorted = recs;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    throw DbError(path_ + ": a record is listed twice for deletion");
  for (RecNo r : sorted)
    if (!isLive(r)) throw DbError(path_ + ": record " + std::to_string(r) + " no longer exists");
  materialize();
  std::vector<uint32_t> blobs;
  for (RecNo r : sorted) {
    std::vector<uint32_t> b = blobLocs(recordPtr(r));
    blobs.insert(blobs.end(), b.begin(), b.end());
  }
  dropRecords(sorted);
  numRecords_ -= uint32_t(sorted.size());
  liveCount_ -= uint32_t(sorted.size());
  writeHeader();
  remapAfterWrite();
  rebuildPx(uint32_t(sorted.size()));
  for (uint32_t l : blobs) mbFree(l);
  remapAfterWrite();
}

}  // namespace

void setWriteBudget(long writes) { gWriteBudget = writes; }

std::shared_ptr<Table> openParadox(const std::string& path, const OpenOptions& opts) {
  auto t = std::make_shared<ParadoxTable>(path, opts);
  t->open();
  return t;
}

}  // namespace px
}  // namespace dbe
