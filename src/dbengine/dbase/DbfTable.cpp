#include "DbfTable.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "DbfFormat.h"
#include "dbengine/Error.h"

namespace dbe::dbf {
namespace {

std::string baseName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}
std::string dirName(const std::string& path) {
  size_t s = path.find_last_of('/');
  return s == std::string::npos ? std::string(".") : path.substr(0, s);
}
std::string stem(const std::string& name) {
  size_t d = name.find_last_of('.');
  return d == std::string::npos || d == 0 ? name : name.substr(0, d);
}

int g_writeBudget = -1;

// A file mapped read-only, or a borrowed buffer. Writes go through fd with pwrite.
struct Image {
  std::string path;
  int fd = -1;
  const uint8_t* p = nullptr;
  size_t size = 0;
  bool mapped = false;

  ~Image() { close(); }
  void close() {
    unmap();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void unmap() {
    if (mapped && p) ::munmap(const_cast<uint8_t*>(p), size);
    if (mapped) p = nullptr;
    mapped = false;
  }
  // Maps the file as it is now on disk.
  void remap() {
    unmap();
    struct stat st;
    if (::fstat(fd, &st) != 0)
      throw DbError(path + ": cannot read file size: " + std::strerror(errno));
    size = size_t(st.st_size);
    p = nullptr;
    if (size == 0) return;
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) throw DbError(path + ": cannot map file: " + std::strerror(errno));
    p = static_cast<const uint8_t*>(m);
    mapped = true;
  }
  void write(uint64_t off, const void* data, size_t n) const {
    if (g_writeBudget == 0) {
      g_writeBudget = -1;
      throw DbError(path + ": write failed: injected failure");
    }
    if (g_writeBudget > 0) --g_writeBudget;
    const char* c = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = ::pwrite(fd, c, n, off_t(off));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw DbError(path + ": write failed: " + std::strerror(errno));
      }
      c += w;
      n -= size_t(w);
      off += uint64_t(w);
    }
  }
  void sync() const {
    if (fd >= 0) ::fdatasync(fd);
  }
};

// Opens a regular file without blocking (a FIFO named .DBF must not hang the open).
int openRegular(const std::string& path, bool wantWrite, bool& writable, const char* what) {
  writable = false;
  int fd = -1;
  // A file without any write permission bit is meant read-only, also for a superuser.
  struct stat pre;
  bool modeWritable =
      ::stat(path.c_str(), &pre) == 0 && (pre.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
  if (wantWrite && modeWritable && ::access(path.c_str(), W_OK) == 0) {
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) writable = true;
  }
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw DbError(path + ": cannot open " + what + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    throw DbError(path + (dir ? ": is a directory, not a " : ": is not a regular file, not a ") +
                  what);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::string hex2(unsigned v) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  s.push_back(d[(v >> 4) & 15]);
  s.push_back(d[v & 15]);
  return s;
}

class DbfTable final : public Table {
 public:
  DbfTable(std::string path, bool readOnly) : path_(std::move(path)), forceReadOnly_(readOnly) {}

  void openFile() {
    bool writable = false;
    dbf_.path = path_;
    dbf_.fd = openRegular(path_, !forceReadOnly_, writable, "dBASE table");
    writable_ = writable;
    dbf_.remap();
    dir_ = dirName(path_);
    parse(dbf_.p, dbf_.size);
    openCompanions();
    finish();
  }

  void openBuffer(std::string_view dbf, std::string_view memo, char memoKind) {
    buf_.assign(dbf.data(), dbf.size());
    memoBuf_.assign(memo.data(), memo.size());
    dbf_.path = path_;
    dbf_.p = reinterpret_cast<const uint8_t*>(buf_.data());
    dbf_.size = buf_.size();
    forceReadOnly_ = true;
    parse(dbf_.p, dbf_.size);
    if (hasMemoFields_ && memoKind) {
      memo_.path = path_ + (memoKind == 'F' ? ".fpt" : ".dbt");
      memo_.p = reinterpret_cast<const uint8_t*>(memoBuf_.data());
      memo_.size = memoBuf_.size();
      memoPresent_ = true;
      chooseMemoFormat(memoKind == 'F');
    }
    finish();
  }

  // ---- Table ----
  const std::string& path() const override { return path_; }
  const std::vector<FieldDef>& fields() const override { return fields_; }
  const CodePage& codePage() const override { return *cp_; }
  RecNo slotCount() const override { return count_; }
  bool isLive(RecNo r) const override {
    return r < count_ && dbf_.p[headerLen_ + uint64_t(r) * recLen_] != '*';
  }
  uint32_t liveCount() const override {
    if (live_ < 0) {
      uint32_t n = 0;
      const uint8_t* p = dbf_.p + headerLen_;
      for (uint32_t r = 0; r < count_; ++r, p += recLen_) n += *p != '*';
      live_ = n;
    }
    return uint32_t(live_);
  }
  const std::vector<RecordRun>& runs() const override { return runs_; }
  std::string_view recordBytes(RecNo r) const override {
    if (r >= count_) throw DbError(path_ + ": record " + std::to_string(r + 1) + " does not exist");
    return {reinterpret_cast<const char*>(dbf_.p + headerLen_ + uint64_t(r) * recLen_), recLen_};
  }
  Value value(RecNo r, int f) const override;
  Capabilities capabilities() const override { return caps_; }
  void update(RecNo r, std::string_view expected,
              const std::vector<std::pair<int, Value>>& changes) override;
  RecNo insert(const std::vector<std::pair<int, Value>>& values) override;
  void remove(const std::vector<RecNo>& recs) override;
  uint64_t changeCount() const override { return changes_; }

 private:
  struct Col {
    std::string name;
    std::string rawName;  // as stored, in the table's code page
    char type = 0;
    uint32_t off = 0, len = 0, dec = 0;
    uint8_t flags = 0;
    int nullBit = -1, varBit = -1;
    bool binary = false, autoInc = false, hidden = false;
    uint32_t descPos = 0;  // descriptor offset in the header
  };

  [[noreturn]] void corrupt(const std::string& what) const { throw CorruptFile(path_, what); }
  void parse(const uint8_t* p, size_t size);
  void chooseCodePage(const uint8_t* p);
  void openCompanions();
  void chooseMemoFormat(bool fptFile);
  void scanIndexes();
  bool readContainerFieldNames();
  bool isKeyField(size_t f) const {
    if (containsWord(indexText_, upperAscii(cols_[visible_[f]].rawName))) return true;
    return !longNames_.empty() && containsWord(indexText_, longNames_[f]);
  }
  void finish();
  void refuse(std::string why) {
    if (globalRefusal_.empty()) globalRefusal_ = std::move(why);
  }

  std::string decodeText(const uint8_t* p, size_t n) const;
  // Text in the table's code page, or DbError naming the character it cannot hold.
  std::string encodeOrThrow(std::string_view text, const std::string& who) const;
  bool nullBitSet(const uint8_t* rec, int bit) const {
    if (bit < 0 || nullFlags_ < 0) return false;
    return (rec[nullFlags_ + bit / 8] >> (bit % 8)) & 1;
  }
  static void setBit(uint8_t* rec, int off, int bit, bool on) {
    if (off < 0 || bit < 0) return;
    uint8_t& b = rec[off + bit / 8];
    if (on)
      b |= uint8_t(1u << (bit % 8));
    else
      b &= uint8_t(~(1u << (bit % 8)));
  }
  std::string where(RecNo r, const Col& c) const {
    return path_ + ": record " + std::to_string(r + 1) + ", field " + c.name;
  }
  Value memoValue(RecNo r, const Col& c, const uint8_t* fp) const;
  uint32_t memoPointer(RecNo r, const Col& c, const uint8_t* fp) const;
  // Encodes v into the record image; memo texts go to pendingMemos for the caller to write.
  struct PendingMemo {
    uint32_t fieldOff, fieldLen;
    std::string data;
    bool binary;
  };
  void encodeField(uint8_t* rec, const Col& c, const Value& v,
                   std::vector<PendingMemo>& memos) const;
  void blankField(uint8_t* rec, const Col& c) const;
  void writeMemos(uint8_t* rec, std::vector<PendingMemo>& memos);
  void touchHeader(uint8_t* hdr32) const;
  void afterWrite();
  void checkWritable(const char* what) const {
    if (!globalRefusal_.empty()) throw DbError(path_ + ": " + what + " refused: " + globalRefusal_);
  }
  const Col& visibleCol(int f) const {
    if (f < 0 || size_t(f) >= visible_.size())
      throw DbError(path_ + ": field index " + std::to_string(f) + " out of range");
    return cols_[visible_[size_t(f)]];
  }

  std::string path_, dir_;
  bool forceReadOnly_ = false, writable_ = false;
  Image dbf_, memo_;
  std::string buf_, memoBuf_;

  uint8_t version_ = 0;
  Flavour flavour_ = Flavour::Db3;
  uint32_t headerLen_ = 0, recLen_ = 0, headerCount_ = 0, count_ = 0;
  uint32_t descEnd_ = 0;
  std::vector<Col> cols_;
  std::vector<size_t> visible_;
  std::vector<FieldDef> fields_;
  int nullFlags_ = -1;
  const CodePage* cp_ = &defaultCodePage();
  bool utf8_ = false;
  bool hasMemoFields_ = false, memoPresent_ = false;
  MemoKind memoKind_ = MemoKind::None;
  uint32_t blockSize_ = 512;
  std::vector<std::string> indexFiles_;
  std::vector<std::string> longNames_;  // database container's names of the visible fields
  std::string indexText_;               // every index file's bytes, upper-cased
  bool indexMentionsDeleted_ = false;
  std::string globalRefusal_, insertRefusal_, editRefusalAll_;
  Capabilities caps_;
  std::vector<RecordRun> runs_;
  mutable int64_t live_ = -1;
  uint64_t changes_ = 0;
};

void DbfTable::parse(const uint8_t* p, size_t size) {
  if (size == 0) corrupt("the file is empty, not a dBASE table");
  if (size < 32)
    corrupt("file too short for a dBASE table header (" + std::to_string(size) + " bytes)");
  version_ = p[0];
  std::optional<Flavour> fl = flavourOf(version_);
  if (!fl) {
    if ((version_ & 0x0F) == 0x06)
      corrupt("encrypted table (version byte " + hex2(version_) + "), not supported");
    if (version_ == 0xE5) corrupt("HiPer-Six memo table (version byte 0xE5), not supported");
    corrupt("not a dBASE table (unknown version byte " + hex2(version_) + ")");
  }
  flavour_ = *fl;
  const bool db7 = flavour_ == Flavour::Db7;
  const uint32_t hdrBase = db7 ? 68 : 32, descSize = db7 ? 48 : 32;
  headerCount_ = rd32le(p + 4);
  headerLen_ = rd16le(p + 8);
  recLen_ = rd16le(p + 10);
  auto dbase2 = [&](const std::string& why) {
    if (version_ == 0x02) corrupt("dBASE II table layout is not supported");
    corrupt(why);
  };
  if (size < hdrBase)
    corrupt("file too short for a dBASE 7 header (" + std::to_string(size) + " bytes)");
  if (headerLen_ < hdrBase + 1)
    dbase2("header length " + std::to_string(headerLen_) + " is too small");
  if (headerLen_ > size)
    dbase2("header length " + std::to_string(headerLen_) + " runs past the end of the file (" +
           std::to_string(size) + " bytes)");
  if (recLen_ == 0) dbase2("record length is 0");
  if (p[15] == 1) corrupt("encrypted table, not supported");

  // Descriptors: stop at the terminator (0x0D), or where the header ends when it is missing.
  uint32_t pos = hdrBase;
  struct RawDesc {
    std::string name;
    char type;
    uint32_t len, dec;
    uint8_t flags, mdx;
    uint32_t descPos;
  };
  std::vector<RawDesc> raw;
  while (pos + descSize <= headerLen_ && p[pos] != 0x0D && p[pos] != 0x00) {
    const uint8_t* d = p + pos;
    RawDesc r;
    size_t nameMax = db7 ? 32 : 11;
    size_t n = 0;
    while (n < nameMax && d[n] != 0) ++n;
    r.name.assign(reinterpret_cast<const char*>(d), n);
    while (!r.name.empty() && r.name.back() == ' ') r.name.pop_back();
    if (db7) {
      r.type = char(d[32]);
      r.len = d[33];
      r.dec = d[34];
      r.flags = 0;
      r.mdx = d[37];
    } else {
      r.type = char(d[11]);
      r.len = d[16];
      r.dec = d[17];
      r.flags = flavour_ == Flavour::Vfp ? d[18] : 0;
      r.mdx = d[31];
    }
    r.descPos = pos;
    raw.push_back(std::move(r));
    pos += descSize;
  }
  descEnd_ = pos;
  if (raw.empty() && pos == hdrBase && headerLen_ >= hdrBase + descSize && p[pos] != 0x0D)
    dbase2("no field descriptors before the header's end");

  // Long C fields keep the high length byte in the decimal count; believe it only when the
  // record length then adds up.
  uint64_t sumPlain = 1, sumLong = 1;
  for (auto& r : raw) {
    sumPlain += r.len;
    sumLong += (r.type == 'C' ? r.len + 256 * r.dec : r.len);
  }
  bool longC = sumPlain != recLen_ && sumLong == recLen_;
  uint64_t sum = longC ? sumLong : sumPlain;
  if (sum > recLen_)
    dbase2("field lengths add up to " + std::to_string(sum) +
           " bytes, more than the record length " + std::to_string(recLen_));

  chooseCodePage(p);

  uint32_t off = 1;
  int bits = 0;
  for (auto& r : raw) {
    Col c;
    c.type = r.type;
    c.len = (longC && r.type == 'C') ? r.len + 256 * r.dec : r.len;
    c.dec = (r.type == 'C') ? 0 : r.dec;
    c.off = off;
    c.flags = r.flags;
    c.descPos = r.descPos;
    c.name = decodeText(reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size());
    c.rawName = r.name;
    off += c.len;
    std::string label = "field " + c.name;
    if (c.len == 0) dbase2(label + " has length 0");
    if (!typeKnown(c.type, flavour_))
      dbase2(label + " has an unknown type '" +
             std::string(1, c.type >= 32 && c.type < 127 ? c.type : '?') + "' (" +
             hex2(uint8_t(c.type)) + ")");
    uint32_t need = fixedLength(c.type, flavour_);
    if (need && c.len != need && !(isMemoType(c.type, flavour_) && c.len == 4))
      corrupt(label + " of type " + std::string(1, c.type) + " has length " +
              std::to_string(c.len) + ", expected " +
              (isMemoType(c.type, flavour_) ? std::string("4 or 10") : std::to_string(need)));
    if (flavour_ == Flavour::Vfp) {
      c.hidden = (c.flags & 0x01) != 0 || c.type == '0';
      // 0x04 on C, V or M is NOCPTRANS: bytes kept as typed, still text in the table's code
      // page. Only Varbinary is binary.
      c.binary = c.type == 'Q';
      c.autoInc = c.type == 'I' && (c.flags & 0x08) != 0;
      if (c.type == 'V' || c.type == 'Q') c.varBit = bits++;
      if ((c.flags & 0x02) && !c.hidden) c.nullBit = bits++;
      if (c.type == '0') {
        if (nullFlags_ >= 0) corrupt("two _NullFlags fields");
        nullFlags_ = int(c.off);
      }
    } else if (c.type == '0') {
      c.hidden = true;
    }
    if (c.type == '+') c.autoInc = true;
    if (isMemoType(c.type, flavour_)) hasMemoFields_ = true;
    cols_.push_back(std::move(c));
  }
  if (bits > 0 && nullFlags_ < 0) {
    // Some writers set the nullable flag without a _NullFlags field: nothing can be null then.
    for (auto& c : cols_) c.nullBit = c.varBit = -1;
    bits = 0;
  }
  if (bits > 0) {
    const Col* nf = nullptr;
    for (auto& c : cols_)
      if (c.type == '0') nf = &c;
    if (uint32_t(bits) > nf->len * 8) corrupt("_NullFlags field too short for its fields");
  }

  // Record count: never past the end of the file.
  uint64_t avail = size - headerLen_;
  if (recLen_ == 1 && avail > 0 && p[size - 1] == 0x1A) --avail;
  uint64_t physical = avail / recLen_;
  count_ = uint32_t(std::min<uint64_t>(headerCount_, physical));
  if (headerCount_ > physical)
    refuse("the header counts " + std::to_string(headerCount_) + " records but the file holds " +
           std::to_string(physical) + " (truncated file)");
  else if (headerCount_ < physical)
    refuse("the header counts " + std::to_string(headerCount_) + " records but the file holds " +
           std::to_string(physical));

  if (p[14] == 1) refuse("the table is marked as inside an unfinished transaction");
  if (cols_.empty()) refuse("the table has no fields");
  if (db7 && headerLen_ > descEnd_ + 1)
    refuse("the table carries field properties (constraints) that are not enforced here");
  for (size_t k = 0; k < cols_.size(); ++k) {
    const Col& c = cols_[k];
    if (c.hidden) continue;
    visible_.push_back(k);
    FieldDef fd;
    fd.name = c.name;
    fd.nativeType = c.type;
    fd.type = logicalType(c.type, flavour_, c.binary, c.autoInc);
    fd.length = c.len;
    fd.decimals = c.dec;
    fd.offset = c.off;
    fd.nullable = c.nullBit >= 0;
    fd.raw =
        (c.type == 'C' && !c.binary && !utf8_) ? FieldDef::Raw::BlankPadded : FieldDef::Raw::None;
    fields_.push_back(std::move(fd));
  }
}

void DbfTable::chooseCodePage(const uint8_t* p) {
  uint8_t ldid = p[29];
  int number = 0;
  std::string source = "code-page mark " + hex2(ldid);
  if (ldid != 0) {
    number = codePageForLdid(ldid);
    if (number == 0) {
      refuse("unknown " + source + "; text is read as Windows-1252");
      return;
    }
  } else if (flavour_ == Flavour::Db7) {
    std::string drv(reinterpret_cast<const char*>(p + 32), 32);
    drv = drv.substr(0, drv.find('\0'));
    if (!drv.empty()) {
      number = codePageForDriverName(drv);
      source = "language driver " + drv;
      if (number == 0) {
        refuse("unknown " + source + "; text is read as Windows-1252");
        return;
      }
    }
  }
  if (number == 0 && !dir_.empty()) {
    // GIS writers leave the mark at 0 and name the page in a .CPG file beside the table.
    std::string cpg = findFileNoCase(dir_, stem(baseName(path_)) + ".cpg");
    if (!cpg.empty()) {
      try {
        Image img;
        bool w;
        img.path = cpg;
        img.fd = openRegular(cpg, false, w, "code-page file");
        img.remap();
        std::string text(reinterpret_cast<const char*>(img.p), std::min<size_t>(img.size, 64));
        number = codePageForCpgText(text);
        source = baseName(cpg);
        if (number == 0) {
          refuse("the code page named in " + source + " is unknown; text is read as Windows-1252");
          return;
        }
      } catch (const DbError&) {
        refuse("the code-page file " + baseName(cpg) + " cannot be read");
        return;
      }
    }
  }
  if (number == 0) return;  // not set: Windows-1252
  if (number == kUtf8) {
    utf8_ = true;
    return;
  }
  const CodePage* cp = codePageByNumber(number);
  if (!cp) corrupt("code page " + std::to_string(number) + " (" + source + ") is not supported");
  cp_ = cp;
}

std::string DbfTable::decodeText(const uint8_t* p, size_t n) const {
  if (!utf8_) return cp_->decode(std::string_view(reinterpret_cast<const char*>(p), n));
  std::string out;
  std::string_view s(reinterpret_cast<const char*>(p), n);
  size_t i = 0;
  while (i < s.size()) {
    uint32_t c = readUtf8(s, i);
    appendUtf8(out, c == 0xFFFFFFFF ? 0xFFFD : c);
  }
  return out;
}

std::string DbfTable::encodeOrThrow(std::string_view text, const std::string& who) const {
  std::string out;
  if (utf8_) {
    size_t i = 0;
    while (i < text.size())
      if (readUtf8(text, i) == 0xFFFFFFFF) throw DbError(who + ": the text is not valid UTF-8");
    return std::string(text);
  }
  uint32_t bad = 0;
  if (!cp_->encode(text, out, &bad)) {
    if (bad == 0xFFFFFFFF) throw DbError(who + ": the text is not valid UTF-8");
    char u[16];
    std::snprintf(u, sizeof u, "U+%04X", unsigned(bad));
    std::string ch;
    appendUtf8(ch, bad);
    throw DbError(who + ": the character " + ch + " (" + u + ") has no place in code page " +
                  std::to_string(cp_->number()) + ", the table's");
  }
  return out;
}

void DbfTable::openCompanions() {
  std::string name = baseName(path_);
  std::string base = stem(name);
  if (base == name) base = name;  // no extension: companions are base + ext
  if (hasMemoFields_) {
    bool fox = flavour_ == Flavour::Fox2 || flavour_ == Flavour::Vfp;
    std::string first = findFileNoCase(dir_, base + (fox ? ".fpt" : ".dbt"));
    std::string second = findFileNoCase(dir_, base + (fox ? ".dbt" : ".fpt"));
    std::string memoPath = !first.empty() ? first : second;
    bool isFpt = !first.empty() ? fox : !fox;
    if (memoPath.empty()) {
      refuse("the memo file " + base + (fox ? ".FPT" : ".DBT") + " is missing");
    } else {
      bool w = false;
      memo_.path = memoPath;
      memo_.fd = openRegular(memoPath, writable_, w, "memo file");
      if (writable_ && !w) refuse("the memo file " + baseName(memoPath) + " is read-only");
      memo_.remap();
      memoPresent_ = true;
      chooseMemoFormat(isFpt);
    }
  }
  scanIndexes();
}

void DbfTable::chooseMemoFormat(bool fptFile) {
  const uint8_t* h = memo_.p;
  size_t n = memo_.size;
  if (n < 512) {
    // A header that short is a stub: readable only as far as it goes.
    refuse("the memo file " + baseName(memo_.path) + " is shorter than its header");
  }
  if (fptFile) {
    memoKind_ = MemoKind::Fpt;
    blockSize_ = n >= 8 ? rd16be(h + 6) : 0;
    if (blockSize_ == 0) {
      blockSize_ = 64;
      refuse("the memo file " + baseName(memo_.path) + " has no block size");
    }
    if (n >= 4) {
      uint64_t next = rd32be(h);
      if (next * blockSize_ > (uint64_t(n) + blockSize_ - 1) / blockSize_ * blockSize_ + blockSize_)
        refuse("the memo file header's next free block lies past its end");
    }
    return;
  }
  bool db4 = flavour_ == Flavour::Db4 || flavour_ == Flavour::Db7;
  uint32_t bs = n >= 22 ? rd16le(h + 20) : 0;
  if (!db4 && flavour_ != Flavour::Db3) {
    // FoxPro or untyped table with a .DBT: judge by its header. Some FoxPro tools name their
    // FoxPro-structured memo file .DBT.
    db4 = bs >= 64 && bs % 64 == 0 && (n < 17 || h[16] != 0x03);
    uint32_t beBlock = n >= 8 ? rd16be(h + 6) : 0;
    if (!db4 && (flavour_ == Flavour::Fox2 || flavour_ == Flavour::Vfp) && beBlock > 0 &&
        beBlock <= 32768 && bs == 0) {
      chooseMemoFormat(true);
      return;
    }
  }
  if (db4) {
    memoKind_ = MemoKind::Dbt4;
    blockSize_ = (bs >= 64 && bs <= 32768) ? bs : 512;
    if (!(bs >= 64 && bs <= 32768))
      refuse("the memo file " + baseName(memo_.path) + " has no usable block size");
  } else {
    memoKind_ = MemoKind::Dbt3;
    blockSize_ = 512;
  }
  if (n >= 4) {
    uint64_t next = rd32le(h);
    if (next * blockSize_ > (uint64_t(n) + blockSize_ - 1) / blockSize_ * blockSize_ + blockSize_)
      refuse("the memo file header's next free block lies past its end");
  }
}

void DbfTable::scanIndexes() {
  std::string base = stem(baseName(path_));
  static const char* exts[] = {".mdx", ".cdx", ".ndx", ".ntx", ".idx"};
  for (const char* e : exts) {
    std::string f = findFileNoCase(dir_, base + e);
    if (!f.empty()) indexFiles_.push_back(f);
  }
  bool flag = (dbf_.p[28] & 0x01) != 0;
  if (flavour_ == Flavour::Db3 && flag) flag = true;  // some dBASE III writers set it too
  if (flag && indexFiles_.empty()) {
    insertRefusal_ = "the header announces a production index that is not here";
    editRefusalAll_ = insertRefusal_;
    return;
  }
  if (indexFiles_.empty()) return;
  // A table inside a database container may index on long field names kept in the container.
  if (flavour_ == Flavour::Vfp && descEnd_ + 1 < headerLen_ && dbf_.p[descEnd_ + 1] != 0 &&
      !readContainerFieldNames())
    editRefusalAll_ =
        "the table belongs to a database container whose long field names its index keys may use";
  insertRefusal_ = "the table has index files (" + baseName(indexFiles_.front()) +
                   (indexFiles_.size() > 1 ? ", ..." : "") + ") that an insert would leave stale";
  for (const std::string& f : indexFiles_) {
    try {
      Image img;
      bool w;
      img.path = f;
      img.fd = openRegular(f, false, w, "index file");
      img.remap();
      indexText_ += upperAscii(std::string_view(reinterpret_cast<const char*>(img.p), img.size));
      indexText_ += '\0';
    } catch (const DbError&) {
      editRefusalAll_ = "the index file " + baseName(f) + " cannot be read";
    }
  }
  indexMentionsDeleted_ = containsWord(indexText_, "DELETED");
}

// The container (.DBC) is itself a table: a "Table" row names this table, and its "Field" rows,
// in field order, hold the long names. Anything that does not line up counts as unreadable.
bool DbfTable::readContainerFieldNames() {
  // A container is never inside another one; this also stops a back-link that names itself.
  static int depth = 0;
  if (depth > 0) return false;
  struct Guard {
    Guard() { ++depth; }
    ~Guard() { --depth; }
  } guard;
  const char* b = reinterpret_cast<const char*>(dbf_.p + descEnd_ + 1);
  std::string link(b, strnlen(b, headerLen_ - descEnd_ - 1));
  std::replace(link.begin(), link.end(), '\\', '/');
  size_t slash = link.find_last_of('/');
  std::string dir = slash == std::string::npos ? dir_ : dir_ + "/" + link.substr(0, slash);
  std::string dbc = findFileNoCase(dir, slash == std::string::npos ? link : link.substr(slash + 1));
  if (dbc.empty()) return false;
  try {
    auto t = openDbf(dbc, {true});
    int id = -1, parent = -1, type = -1, name = -1;
    for (size_t k = 0; k < t->fields().size(); ++k) {
      std::string n = upperAscii(t->fields()[k].name);
      if (n == "OBJECTID") id = int(k);
      if (n == "PARENTID") parent = int(k);
      if (n == "OBJECTTYPE") type = int(k);
      if (n == "OBJECTNAME") name = int(k);
    }
    if (id < 0 || parent < 0 || type < 0 || name < 0) return false;
    std::string me = upperAscii(stem(baseName(path_)));
    int64_t tableId = -1;
    std::vector<std::string> names;
    for (RecNo r : t->naturalOrder()) {
      std::string kind = upperAscii(t->value(r, type).text);
      if (kind == "TABLE" && upperAscii(t->value(r, name).text) == me && tableId < 0)
        tableId = t->value(r, id).i;
      else if (kind == "FIELD" && tableId >= 0 && t->value(r, parent).i == tableId)
        names.push_back(upperAscii(t->value(r, name).text));
    }
    if (names.size() != visible_.size()) return false;
    longNames_ = std::move(names);
    return true;
  } catch (const DbError&) {
    return false;
  }
}

void DbfTable::finish() {
  if (forceReadOnly_ || !writable_) {
    globalRefusal_ = forceReadOnly_ ? "the table is open read-only" : "the file is read-only";
  }
  if (hasMemoFields_ && !memoPresent_ && globalRefusal_.empty()) refuse("the memo file is missing");
  caps_ = Capabilities{};
  caps_.canEditField.assign(fields_.size(), false);
  std::vector<std::string> reasons;
  if (!globalRefusal_.empty()) {
    caps_.reason = globalRefusal_;
  } else {
    caps_.canInsert = insertRefusal_.empty();
    if (!insertRefusal_.empty()) reasons.push_back(insertRefusal_);
    caps_.canDelete = !indexMentionsDeleted_;
    if (indexMentionsDeleted_) reasons.push_back("an index condition tests DELETED()");
    bool noEditType = false;
    for (size_t f = 0; f < fields_.size(); ++f) {
      const Col& c = cols_[visible_[f]];
      bool ok = editableType(c.type, flavour_, c.binary) && !c.autoInc;
      if (!ok) noEditType = true;
      if (ok && !editRefusalAll_.empty()) ok = false;
      if (ok && !indexFiles_.empty() && isKeyField(f)) {
        ok = false;
        fields_[f].isKey = true;
      }
      caps_.canEditField[f] = ok;
    }
    if (!editRefusalAll_.empty() && editRefusalAll_ != insertRefusal_)
      reasons.push_back("no edits: " + editRefusalAll_);
    else if (!editRefusalAll_.empty())
      reasons.back() += " (no inserts, no edits)";
    bool anyKey = false;
    for (auto& fd : fields_) anyKey |= fd.isKey;
    if (anyKey) reasons.push_back("fields used by an index key cannot be edited");
    if (noEditType) reasons.push_back("binary, autoincrement and picture fields cannot be edited");
    for (size_t k = 0; k < reasons.size(); ++k) caps_.reason += (k ? "; " : "") + reasons[k];
  }
  // Index key words mark fields as keys even when writes are refused for other reasons.
  if (!indexFiles_.empty())
    for (size_t f = 0; f < fields_.size(); ++f)
      if (isKeyField(f)) fields_[f].isKey = true;
  afterWrite();
  changes_ = 0;
}

void DbfTable::afterWrite() {
  runs_.clear();
  if (count_ > 0) {
    RecordRun run;
    run.first = 0;
    run.count = count_;
    run.data = dbf_.p + headerLen_;
    run.stride = recLen_;
    run.deletedFlag = 0;
    runs_.push_back(run);
  }
  ++changes_;
}

// ---- reading values ----

uint32_t DbfTable::memoPointer(RecNo r, const Col& c, const uint8_t* fp) const {
  if (c.len == 4) return rd32le(fp);
  uint64_t v = 0;
  bool any = false;
  for (uint32_t i = 0; i < c.len; ++i) {
    uint8_t ch = fp[i];
    if (ch == ' ' || ch == 0) continue;
    if (ch < '0' || ch > '9')
      throw CorruptFile(path_, "record " + std::to_string(r + 1) + ", field " + c.name +
                                   ": bad memo block number");
    v = v * 10 + (ch - '0');
    any = true;
    if (v > 0xFFFFFFFFull)
      throw CorruptFile(path_, "record " + std::to_string(r + 1) + ", field " + c.name +
                                   ": memo block number out of range");
  }
  return any ? uint32_t(v) : 0;
}

Value DbfTable::memoValue(RecNo r, const Col& c, const uint8_t* fp) const {
  uint32_t block = memoPointer(r, c, fp);
  if (block == 0) return Value::null();
  bool textual = c.type == 'M' && !c.binary;
  if (!memoPresent_)
    throw DbError(where(r, c) + ": the memo file is missing, the value cannot be read");
  auto bad = [&](const std::string& what) -> Value {
    throw CorruptFile(memo_.path, "block " + std::to_string(block) + " (record " +
                                      std::to_string(r + 1) + ", field " + c.name + "): " + what);
  };
  uint64_t start = uint64_t(block) * blockSize_;
  if (start >= memo_.size) return bad("past the end of the memo file");
  const uint8_t* m = memo_.p + start;
  uint64_t room = memo_.size - start;
  std::string data;
  bool isText = textual;
  switch (memoKind_) {
    case MemoKind::Fpt: {
      if (room < 8) return bad("block header cut short");
      uint32_t type = rd32be(m);
      uint64_t len = rd32be(m + 4);
      if (len > room - 8)
        return bad("memo length " + std::to_string(len) + " runs past the end of the file");
      data.assign(reinterpret_cast<const char*>(m + 8), size_t(len));
      if (type != 1) isText = false;
      break;
    }
    case MemoKind::Dbt4: {
      if (room < 8 || !(m[0] == 0xFF && m[1] == 0xFF && m[2] == 0x08 && m[3] == 0x00)) {
        if (flavour_ == Flavour::Db3) goto dbt3;
        return bad("not a dBASE IV memo block");
      }
      uint64_t len = rd32le(m + 4);
      len = len >= 8 ? len - 8 : 0;
      len = std::min<uint64_t>(len, room - 8);
      data.assign(reinterpret_cast<const char*>(m + 8), size_t(len));
      break;
    }
    case MemoKind::Dbt3:
    dbt3 : {
      if (room >= 8 && m[0] == 0xFF && m[1] == 0xFF && m[2] == 0x08 && m[3] == 0x00) {
        uint64_t len = rd32le(m + 4);
        len = len >= 8 ? len - 8 : 0;
        len = std::min<uint64_t>(len, room - 8);
        data.assign(reinterpret_cast<const char*>(m + 8), size_t(len));
        break;
      }
      const void* end = std::memchr(m, 0x1A, size_t(room));
      size_t len = end ? size_t(static_cast<const uint8_t*>(end) - m) : size_t(room);
      data.assign(reinterpret_cast<const char*>(m), len);
      break;
    }
    case MemoKind::None:
      return bad("no memo format");
  }
  if (isText)
    return Value::string(decodeText(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return Value::bytes(std::move(data));
}

Value DbfTable::value(RecNo r, int f) const {
  const Col& c = visibleCol(f);
  if (r >= count_) throw DbError(path_ + ": record " + std::to_string(r + 1) + " does not exist");
  const uint8_t* rec = dbf_.p + headerLen_ + uint64_t(r) * recLen_;
  const uint8_t* p = rec + c.off;
  if (nullBitSet(rec, c.nullBit)) return Value::null();
  auto bad = [&](const std::string& what) -> Value {
    throw CorruptFile(path_, "record " + std::to_string(r + 1) + ", field " + c.name + ": " + what);
  };
  switch (c.type) {
    case 'C': {
      uint32_t n = c.len;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      if (c.binary) return Value::bytes(std::string(reinterpret_cast<const char*>(p), n));
      return Value::string(decodeText(p, n));
    }
    case 'V':
    case 'Q': {
      uint32_t n = c.len;
      if (nullBitSet(rec, c.varBit)) n = std::min<uint32_t>(p[c.len - 1], c.len);
      if (c.varBit < 0)  // no length bits to go by: padded like C
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      std::string s(reinterpret_cast<const char*>(p), n);
      if (c.binary) return Value::bytes(std::move(s));
      return Value::string(decodeText(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    case 'N':
    case 'F': {
      NumParse np = parseNumber(p, c.len, c.dec);
      if (np.kind == NumParse::Null) return Value::null();
      if (np.kind == NumParse::Bad)
        return bad("not a number: \"" + std::string(reinterpret_cast<const char*>(p), c.len) +
                   "\"");
      if (np.kind == NumParse::Int) return Value::integer(np.i);
      return Value::real(np.d);
    }
    case 'L': {
      switch (p[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          return Value::boolean(true);
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return Value::boolean(false);
        default:
          return Value::null();
      }
    }
    case 'D': {
      bool blank = true;
      for (uint32_t i = 0; i < 8; ++i)
        if (p[i] != ' ' && p[i] != '0' && p[i] != 0) blank = false;
      if (blank) return Value::null();
      Date d;
      int v[8];
      for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9')
          return bad("not a date: \"" + std::string(reinterpret_cast<const char*>(p), 8) + "\"");
        v[i] = p[i] - '0';
      }
      d.year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
      d.month = v[4] * 10 + v[5];
      d.day = v[6] * 10 + v[7];
      if (!isValidDate(d))
        return bad("not a date: \"" + std::string(reinterpret_cast<const char*>(p), 8) + "\"");
      return Value::ofDate(d);
    }
    case 'I':
    case '+': {
      if (flavour_ == Flavour::Db7) {
        uint32_t u = rd32be(p);
        if (u == 0) return Value::null();
        return Value::integer(int32_t(u ^ 0x80000000u));
      }
      return Value::integer(int32_t(rd32le(p)));
    }
    case 'Y':
      return Value::real(double(int64_t(rd64le(p))) / 10000.0);
    case 'B':
      if (flavour_ == Flavour::Vfp) return Value::real(bitsToDouble(rd64le(p)));
      return memoValue(r, c, p);
    case 'O': {
      // Big-endian with the sign trick, also in the non-dBASE 7 tables that carry it.
      uint64_t u = rd64be(p);
      if (u == 0) return Value::null();
      // dBASE 7 inverts negative numbers; other writers of O only flip the sign bit.
      if (u & 0x8000000000000000ull)
        u &= 0x7FFFFFFFFFFFFFFFull;
      else
        u = flavour_ == Flavour::Db7 ? ~u : (u | 0x8000000000000000ull);
      return Value::real(bitsToDouble(u));
    }
    case 'T':
    case '@': {
      int64_t jdn, ms;
      if (c.type == '@' && flavour_ == Flavour::Db7) {
        uint64_t u = rd64be(p);
        if (u == 0) return Value::null();
        double v = bitsToDouble(u);
        if (!(v >= 86400000.0 && v < 3652060.0 * 86400000.0)) return bad("timestamp out of range");
        int64_t t = int64_t(std::llround(v));
        jdn = t / 86400000 + 1721425;
        ms = t % 86400000;
      } else {
        jdn = int32_t(rd32le(p));
        ms = int32_t(rd32le(p + 4));
        if (jdn == 0) return Value::null();
      }
      if (jdn < 1721426 || jdn > 5373484 || ms < 0 || ms >= 86400000)
        return bad("date-time out of range");
      return Value::ofDateTime(fromJulianDay(jdn), ms);
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      return memoValue(r, c, p);
    default:
      return Value::bytes(std::string(reinterpret_cast<const char*>(p), c.len));
  }
}

// ---- writing ----

void DbfTable::blankField(uint8_t* rec, const Col& c) const {
  uint8_t* p = rec + c.off;
  switch (c.type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
      std::memset(p, ' ', c.len);
      break;
    case 'L':
      p[0] = (flavour_ == Flavour::Db3) ? ' ' : '?';
      break;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      std::memset(p, c.len == 4 ? 0 : ' ', c.len);
      break;
    case 'B':
      std::memset(p, (flavour_ == Flavour::Vfp || c.len == 4) ? 0 : ' ', c.len);
      break;
    default:
      std::memset(p, 0, c.len);
  }
  if (c.nullBit >= 0) setBit(rec, nullFlags_, c.nullBit, true);
  if (c.varBit >= 0) setBit(rec, nullFlags_, c.varBit, false);
}

void DbfTable::encodeField(uint8_t* rec, const Col& c, const Value& v,
                           std::vector<PendingMemo>& memos) const {
  uint8_t* p = rec + c.off;
  const std::string who = path_ + ": field " + c.name;
  auto wrongKind = [&]() { throw DbError(who + ": a value of this kind cannot be stored here"); };
  auto number = [&](double& d, int64_t& i, bool& isInt) {
    if (v.kind == Value::Kind::Int) {
      i = v.i;
      d = double(v.i);
      isInt = true;
      return;
    }
    if (v.kind == Value::Kind::Double) {
      d = v.d;
      isInt = false;
      return;
    }
    if (v.kind == Value::Kind::Text) {
      NumParse np =
          parseNumber(reinterpret_cast<const uint8_t*>(v.text.data()), uint32_t(v.text.size()), 1);
      if (np.kind == NumParse::Int) {
        i = np.i;
        d = double(np.i);
        isInt = true;
        return;
      }
      if (np.kind == NumParse::Double) {
        d = np.d;
        isInt = false;
        return;
      }
      throw DbError(who + ": \"" + v.text + "\" is not a number");
    }
    wrongKind();
  };
  if (v.isNull()) {
    if (c.nullBit >= 0) {
      blankField(rec, c);
      return;
    }
    if (flavour_ == Flavour::Vfp && (c.type == 'I' || c.type == 'Y' || c.type == 'B'))
      throw DbError(who + ": this field cannot be empty");
    blankField(rec, c);
    if (c.nullBit >= 0) setBit(rec, nullFlags_, c.nullBit, false);
    return;
  }
  if (c.nullBit >= 0) setBit(rec, nullFlags_, c.nullBit, false);
  switch (c.type) {
    case 'C': {
      if (v.kind != Value::Kind::Text) wrongKind();
      std::string out = encodeOrThrow(v.text, who);
      if (out.size() > c.len)
        throw DbError(who + ": the text is " + std::to_string(out.size()) +
                      " bytes long, the field holds " + std::to_string(c.len));
      std::memset(p, ' ', c.len);
      std::memcpy(p, out.data(), out.size());
      return;
    }
    case 'V': {
      if (v.kind != Value::Kind::Text) wrongKind();
      std::string out = encodeOrThrow(v.text, who);
      if (out.size() > c.len) throw DbError(who + ": the text is longer than the field");
      if (c.varBit < 0) {
        std::memset(p, ' ', c.len);
        std::memcpy(p, out.data(), out.size());
        return;
      }
      std::memset(p, 0, c.len);
      std::memcpy(p, out.data(), out.size());
      if (out.size() == c.len) {
        setBit(rec, nullFlags_, c.varBit, false);
      } else {
        p[c.len - 1] = uint8_t(out.size());
        setBit(rec, nullFlags_, c.varBit, true);
      }
      return;
    }
    case 'N':
    case 'F': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      std::string s;
      if (!formatNumber(d, i, isInt, c.len, c.dec, s))
        throw DbError(who + ": the number does not fit in " + std::to_string(c.len) +
                      " characters with " + std::to_string(c.dec) + " decimals");
      std::memcpy(p, s.data(), c.len);
      return;
    }
    case 'L':
      if (v.kind != Value::Kind::Bool) wrongKind();
      p[0] = v.b ? 'T' : 'F';
      return;
    case 'D': {
      if (v.kind != Value::Kind::Date) wrongKind();
      if (!isValidDate(v.date)) throw DbError(who + ": not a valid date");
      char b[16];
      std::snprintf(b, sizeof b, "%04d%02d%02d", v.date.year, v.date.month, v.date.day);
      std::memcpy(p, b, 8);
      return;
    }
    case 'I': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      if (!isInt) {
        if (d != std::floor(d)) throw DbError(who + ": not a whole number");
        if (!(d >= -2147483648.0 && d <= 2147483647.0)) throw DbError(who + ": out of range");
        i = int64_t(d);
      }
      if (i < INT32_MIN || i > INT32_MAX || (flavour_ == Flavour::Db7 && i == INT32_MIN))
        throw DbError(who + ": out of range for a 4-byte integer");
      if (flavour_ == Flavour::Db7)
        wr32be(p, uint32_t(int32_t(i)) ^ 0x80000000u);
      else
        wr32le(p, uint32_t(int32_t(i)));
      return;
    }
    case 'Y': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      long double scaled = isInt ? (long double)i * 10000 : std::roundl((long double)d * 10000);
      if (!(scaled >= -9.2e18L && scaled <= 9.2e18L))
        throw DbError(who + ": out of range for currency");
      wr64le(p, uint64_t(int64_t(scaled)));
      return;
    }
    case 'B':
    case 'O': {
      double d = 0;
      int64_t i = 0;
      bool isInt = false;
      number(d, i, isInt);
      if (!std::isfinite(d)) throw DbError(who + ": not a finite number");
      uint64_t u = doubleToBits(d);
      if (c.type == 'O') {
        if (u & 0x8000000000000000ull)
          u = flavour_ == Flavour::Db7 ? ~u : (u & 0x7FFFFFFFFFFFFFFFull);
        else
          u |= 0x8000000000000000ull;
        wr64be(p, u);
      } else {
        wr64le(p, u);
      }
      return;
    }
    case 'T':
    case '@': {
      Date d;
      int64_t ms = 0;
      if (v.kind == Value::Kind::DateTime) {
        d = v.date;
        ms = v.i;
      } else if (v.kind == Value::Kind::Date)
        d = v.date;
      else
        wrongKind();
      if (!isValidDate(d) || ms < 0 || ms >= 86400000)
        throw DbError(who + ": not a valid date-time");
      int64_t jdn = toJulianDay(d);
      if (c.type == '@' && flavour_ == Flavour::Db7) {
        wr64be(p, doubleToBits(double((jdn - 1721425) * 86400000 + ms)));
      } else {
        wr32le(p, uint32_t(int32_t(jdn)));
        wr32le(p + 4, uint32_t(int32_t(ms)));
      }
      return;
    }
    case 'M': {
      if (v.kind != Value::Kind::Text) wrongKind();
      if (v.text.empty()) {
        blankField(rec, c);
        return;
      }
      std::string out = encodeOrThrow(v.text, who);
      if (memoKind_ == MemoKind::Dbt3 && out.find('\x1A') != std::string::npos)
        throw DbError(who + ": a dBASE III memo cannot hold the character 0x1A");
      if (out.size() > 0x7FFFFFF0u) throw DbError(who + ": memo too long");
      memos.push_back({c.off, c.len, std::move(out), false});
      return;
    }
    default:
      throw DbError(who + ": fields of this type cannot be written");
  }
}

// Appends the pending memos to the memo file (data, then its header) and points the record at
// them. The old blocks are left where they are, as dBASE itself does.
void DbfTable::writeMemos(uint8_t* rec, std::vector<PendingMemo>& memos) {
  if (memos.empty()) return;
  if (!memoPresent_) throw DbError(path_ + ": the memo file is missing");
  const uint64_t bs = blockSize_;
  uint64_t next = memoKind_ == MemoKind::Fpt ? rd32be(memo_.p) : rd32le(memo_.p);
  uint64_t end = (memo_.size + bs - 1) / bs;
  uint64_t first = memoKind_ == MemoKind::Fpt ? (512 + bs - 1) / bs : 1;
  uint64_t block = std::max({next, end, first});
  for (PendingMemo& m : memos) {
    std::string img;
    if (memoKind_ == MemoKind::Fpt) {
      img.resize(8);
      wr32be(reinterpret_cast<uint8_t*>(&img[0]), m.binary ? 2 : 1);
      wr32be(reinterpret_cast<uint8_t*>(&img[4]), uint32_t(m.data.size()));
      img += m.data;
    } else if (memoKind_ == MemoKind::Dbt4) {
      img.resize(8);
      uint8_t* h = reinterpret_cast<uint8_t*>(&img[0]);
      h[0] = 0xFF;
      h[1] = 0xFF;
      h[2] = 0x08;
      h[3] = 0x00;
      wr32le(h + 4, uint32_t(m.data.size() + 8));
      img += m.data;
    } else {
      img = m.data;
      img += "\x1A\x1A";
    }
    uint64_t blocks = (img.size() + bs - 1) / bs;
    img.resize(size_t(blocks * bs), '\0');
    if (block + blocks > 0xFFFFFFFFull) throw DbError(memo_.path + ": the memo file is full");
    memo_.write(block * bs, img.data(), img.size());
    uint8_t* fp = rec + m.fieldOff;
    if (m.fieldLen == 4) {
      wr32le(fp, uint32_t(block));
    } else {
      std::string digits = std::to_string(block);
      if (digits.size() > m.fieldLen) throw DbError(memo_.path + ": memo block number too large");
      char fill = flavour_ == Flavour::Db7 ? '0' : ' ';
      std::memset(fp, fill, m.fieldLen);
      std::memcpy(fp + m.fieldLen - digits.size(), digits.data(), digits.size());
    }
    block += blocks;
  }
  memo_.sync();
  uint8_t h[4];
  if (memoKind_ == MemoKind::Fpt)
    wr32be(h, uint32_t(block));
  else
    wr32le(h, uint32_t(block));
  memo_.write(0, h, 4);
  memo_.sync();
  memo_.remap();
}

void DbfTable::touchHeader(uint8_t* hdr) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  hdr[1] = uint8_t(std::clamp(tm.tm_year, 0, 255));  // years since 1900
  hdr[2] = uint8_t(tm.tm_mon + 1);
  hdr[3] = uint8_t(tm.tm_mday);
}

void DbfTable::update(RecNo r, std::string_view expected,
                      const std::vector<std::pair<int, Value>>& changes) {
  checkWritable("update");
  if (r >= count_ || !isLive(r))
    throw DbError(path_ + ": record " + std::to_string(r + 1) + " no longer exists");
  std::string_view cur = recordBytes(r);
  if (expected != cur)
    throw DbError(path_ + ": record " + std::to_string(r + 1) +
                  " was changed by someone else; nothing written");
  std::string img(cur);
  uint8_t* rec = reinterpret_cast<uint8_t*>(img.data());
  std::vector<PendingMemo> memos;
  for (const auto& [f, v] : changes) {
    const Col& c = visibleCol(f);
    if (!caps_.canEditField[size_t(f)])
      throw DbError(path_ + ": field " + c.name + " cannot be edited: " + caps_.reason);
    encodeField(rec, c, v, memos);
  }
  writeMemos(rec, memos);
  uint64_t off = headerLen_ + uint64_t(r) * recLen_;
  const std::string old(cur);
  dbf_.write(off + 1, rec + 1, recLen_ - 1);
  dbf_.sync();
  uint8_t hdr[4];
  std::memcpy(hdr, dbf_.p, 4);
  touchHeader(hdr);
  try {
    dbf_.write(1, hdr + 1, 3);
  } catch (const DbError&) {
    // Report the failure truthfully: put the record back (its new memo blocks stay unused).
    try {
      dbf_.write(off + 1, old.data() + 1, recLen_ - 1);
    } catch (const DbError&) {
    }
    throw;
  }
  dbf_.sync();
  afterWrite();
}

RecNo DbfTable::insert(const std::vector<std::pair<int, Value>>& values) {
  checkWritable("insert");
  if (!caps_.canInsert) throw DbError(path_ + ": insert refused: " + caps_.reason);
  if (count_ == 0xFFFFFFFEu) throw DbError(path_ + ": the table is full");
  std::string img(recLen_, '\0');
  uint8_t* rec = reinterpret_cast<uint8_t*>(img.data());
  rec[0] = ' ';
  for (const Col& c : cols_)
    if (c.type != '0') blankField(rec, c);
  std::vector<PendingMemo> memos;
  for (const auto& [f, v] : values) {
    const Col& c = visibleCol(f);
    if (c.autoInc) throw DbError(path_ + ": field " + c.name + " is numbered automatically");
    if (!editableType(c.type, flavour_, c.binary))
      throw DbError(path_ + ": field " + c.name + " cannot be written");
    encodeField(rec, c, v, memos);
  }
  // Autoincrement: take the counter from the descriptor and advance it.
  std::vector<std::pair<uint32_t, uint32_t>> counters;  // header offset, new value
  for (const Col& c : cols_) {
    if (!c.autoInc) continue;
    uint32_t at = flavour_ == Flavour::Db7 ? c.descPos + 42 : c.descPos + 19;
    uint32_t nextv = rd32le(dbf_.p + at);
    uint32_t step = flavour_ == Flavour::Db7 ? 1 : std::max<uint32_t>(1, dbf_.p[c.descPos + 23]);
    if (flavour_ == Flavour::Db7)
      wr32be(rec + c.off, nextv ^ 0x80000000u);
    else
      wr32le(rec + c.off, nextv);
    if (c.nullBit >= 0) setBit(rec, nullFlags_, c.nullBit, false);
    counters.push_back({at, nextv + step});
  }
  writeMemos(rec, memos);
  uint64_t off = headerLen_ + uint64_t(count_) * recLen_;
  const uint64_t oldSize = dbf_.size;
  const std::string oldTail =
      off < oldSize
          ? std::string(reinterpret_cast<const char*>(dbf_.p + off), size_t(oldSize - off))
          : std::string();
  img.push_back('\x1A');
  dbf_.write(off, img.data(), img.size());
  if (::ftruncate(dbf_.fd, off_t(off + img.size())) != 0)
    throw DbError(path_ + ": cannot set the file size: " + std::strerror(errno));
  dbf_.sync();
  std::string hdr(reinterpret_cast<const char*>(dbf_.p), headerLen_);
  uint8_t* h = reinterpret_cast<uint8_t*>(hdr.data());
  touchHeader(h);
  wr32le(h + 4, count_ + 1);
  for (auto& [at, val] : counters) wr32le(h + at, val);
  try {
    dbf_.write(0, h, headerLen_);
  } catch (const DbError&) {
    // The header still counts the old records; take the new one away again.
    try {
      if (::ftruncate(dbf_.fd, off_t(oldSize)) == 0 && !oldTail.empty())
        dbf_.write(off, oldTail.data(), oldTail.size());
    } catch (const DbError&) {
    }
    dbf_.remap();
    afterWrite();
    throw;
  }
  dbf_.sync();
  RecNo r = count_;
  ++count_;
  headerCount_ = count_;
  dbf_.remap();
  if (live_ >= 0) ++live_;
  afterWrite();
  return r;
}

void DbfTable::remove(const std::vector<RecNo>& recs) {
  checkWritable("delete");
  if (!caps_.canDelete) throw DbError(path_ + ": delete refused: " + caps_.reason);
  std::vector<RecNo> list(recs);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  for (RecNo r : list)
    if (!isLive(r))
      throw DbError(path_ + ": record " + std::to_string(r + 1) +
                    " no longer exists; nothing deleted");
  if (list.empty()) return;
  // Nearby records go out in one write per span (a bulk delete of a million rows stays fast); the
  // bytes around the flags are the mapped ones, rewritten unchanged.
  struct Span {
    RecNo first;
    uint32_t n;
  };
  std::vector<Span> spans;
  const uint32_t maxSpan = std::max<uint32_t>(1, (4u << 20) / recLen_);
  for (RecNo r : list) {
    if (!spans.empty() && r - (spans.back().first + spans.back().n) <= 64 &&
        spans.back().n < maxSpan)
      spans.back().n = r - spans.back().first + 1;
    else
      spans.push_back({r, 1});
  }
  std::string buf;
  auto writeSpan = [&](const Span& sp, bool dead) {
    uint64_t off = headerLen_ + uint64_t(sp.first) * recLen_;
    buf.assign(reinterpret_cast<const char*>(dbf_.p + off), size_t(sp.n) * recLen_);
    auto it = std::lower_bound(list.begin(), list.end(), sp.first);
    for (; it != list.end() && *it < sp.first + sp.n; ++it)
      buf[size_t(*it - sp.first) * recLen_] = dead ? '*' : ' ';
    dbf_.write(off, buf.data(), buf.size());
  };
  size_t done = 0;
  try {
    for (; done < spans.size(); ++done) writeSpan(spans[done], true);
    dbf_.sync();
    uint8_t hdr[4];
    std::memcpy(hdr, dbf_.p, 4);
    touchHeader(hdr);
    dbf_.write(1, hdr + 1, 3);
  } catch (const DbError&) {
    for (size_t k = 0; k < done; ++k) {
      try {
        writeSpan(spans[k], false);
      } catch (const DbError&) {
      }
    }
    throw;
  }
  dbf_.sync();
  if (live_ >= 0) live_ -= int64_t(list.size());
  afterWrite();
}

}  // namespace

void failWritesAfterForTesting(int writes) {
  g_writeBudget = writes;
}

std::shared_ptr<Table> openDbf(const std::string& path, const OpenOptions& opts) {
  auto t = std::make_shared<DbfTable>(path, opts.forceReadOnly);
  t->openFile();
  return t;
}

std::shared_ptr<Table> openDbfBuffer(const std::string& name, std::string_view dbf,
                                     std::string_view memo, char memoKind) {
  auto t = std::make_shared<DbfTable>(name, true);
  t->openBuffer(dbf, memo, memoKind);
  return t;
}

}  // namespace dbe::dbf

namespace dbe {
std::shared_ptr<Table> openDbaseTable(const std::string& path) {
  return dbf::openDbf(path);
}
}  // namespace dbe
