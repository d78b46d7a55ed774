/*
 * Reads a table's validity-check file into a ValFile and applies it to records. readVal turns the
 * bytes into field checks and referential links, and valMismatch tells whether those fit the
 * table's actual fields. fillDefaults fills blank fields; checkRecord runs the field checks and
 * then the master links, stopping at the first violation. Pictures are parsed into a PicNode tree
 * and matched by backtracking, and a match can rewrite the letters of the value. Questions about
 * other tables go through callbacks, so nothing here opens a table itself.
 */
#include "PxVal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>

#include "PxCodec.h"

namespace dbe::px {

namespace {

// Little-endian: the bytes 34 12 give 0x1234. The uint8_t casts matter because plain char may be
// signed and would sign-extend. There is no range check, so callers must have established that at
// + 1 lies inside the buffer.
uint16_t rd16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
uint32_t rd32(const std::string& b, size_t at) {
  return uint32_t(rd16(b, at)) | (uint32_t(rd16(b, at + 2)) << 16);
}
// Stops at a NUL, after max bytes or at the end of the buffer, so a field filled completely needs
// no terminator. at must not lie beyond the end, or substr throws out_of_range.
std::string cstr(const std::string& b, size_t at, size_t max) {
  size_t e = at;
  while (e < b.size() && e < at + max && b[e]) ++e;
  return b.substr(at, e - at);
}

}  // namespace

// Offsets stored in the file are checked through need() before use, and damage throws CorruptFile.
// A version outside 0x09 to 0x0C is not treated as damage: the result comes back with
// unknownReason filled and without known being set to true, so callers must look at known before
// relying on the checks.
ValFile readVal(const PageStore& file) {
  const std::string& fn = file.name();
  auto corrupt = [&](Msg m, std::vector<std::string> more = {}) { return CorruptFile(m, fn, std::move(more)); };
  if (file.size() > (1u << 24)) throw corrupt(Msg::ValTooLarge);
  std::string b = file.readString(0, size_t(file.size()));
  ValFile v;
  // The check records start at 0x35, so this one test covers the reads of the fixed header below,
  // up to the offset at 0x0D.
  if (b.size() < 0x35) throw corrupt(Msg::ValTooShort);
  v.counter = uint8_t(b[0]);
  v.version = uint8_t(b[1]);
  if (v.version < 0x09) {
    v.unknownReason = nested(Msg::PxWhyValLevel3);
    return v;
  }
  if (v.version > 0x0C) {
    v.unknownReason = nested(Msg::PxWhyValVersion, {std::to_string(v.version)});
    return v;
  }
  // Compares n with the bytes left instead of computing at + n, which could wrap. The first test
  // has to come first, since it keeps the subtraction from going below zero.
  auto need = [&](size_t at, size_t n, Msg what) {
    if (at > b.size() || n > b.size() - at) throw corrupt(Msg::ValTruncated, {nested(what)});
  };
  unsigned nChecks = uint8_t(b[2]);
  size_t footer = rd32(b, 0x09), ri = rd32(b, 0x0D);
  // Footer: field list the checks refer to.
  need(footer, 6, Msg::ValPartFieldList);
  unsigned nf = rd16(b, footer);
  v.keyFields = rd16(b, footer + 2);
  if (nf == 0 || nf > 255) throw corrupt(Msg::ValFieldCount, {std::to_string(nf)});
  // Each field takes 4 bytes, a 2-byte number in one array and a code/size pair in the next; 0x4F
  // more bytes precede the names. With nf = 3 the numbers start at footer + 6, the pairs at footer
  // + 12 and the names at footer + 97.
  need(footer + 6, 4 * size_t(nf) + 0x4F, Msg::ValPartFieldList);
  std::vector<int> number(nf);
  std::vector<uint8_t> code(nf), size(nf);
  for (unsigned i = 0; i < nf; ++i) {
    number[i] = rd16(b, footer + 6 + 2 * i);
    code[i] = uint8_t(b[footer + 6 + 2 * nf + 2 * i]);
    size[i] = uint8_t(b[footer + 6 + 2 * nf + 2 * i + 1]);
    // A zero width means the code and size make no possible field. Refusing it here means the
    // widths used for the check values below are nonzero.
    if (number[i] < 1 || number[i] > 255 || !widthOf(code[i], size[i]))
      throw corrupt(Msg::ValFieldImpossible, {std::to_string(i + 1)});
  }
  std::vector<std::string> names;
  size_t p = footer + 6 + 4 * size_t(nf) + 0x4F;
  // Names are NUL-terminated and packed one after another. A list that ends early is tolerated:
  // the resize leaves the remaining names empty, so names[idx] stays valid for every field.
  for (unsigned i = 0; i < nf && p < b.size(); ++i) {
    std::string s = cstr(b, p, b.size());
    p += s.size() + 1;
    names.push_back(s);
  }
  names.resize(nf);

  // Field-check records from 0x35.
  size_t at = 0x35;
  // A record is 0x1C fixed bytes followed by only those optional parts whose flag is set. Their
  // order is fixed (lookup, minimum, maximum, default, picture), and at must move past each one
  // exactly, or all later records are read from the wrong place.
  for (unsigned c = 0; c < nChecks; ++c) {
    need(at, 0x1C, Msg::ValPartFieldChecks);
    ValCheck k;
    unsigned idx = uint8_t(b[at]);
    // idx is a position in the footer's field list, not a field of the table. If idx is 2 and
    // number[2] is 5, the check applies to zero-based field 4.
    if (idx >= nf) throw corrupt(Msg::ValCheckField, {std::to_string(idx + 1), std::to_string(nf)});
    k.field = number[idx] - 1;
    k.name = names[idx];
    k.code = code[idx];
    k.size = size[idx];
    unsigned picLen = uint8_t(b[at + 1]);
    k.required = b[at + 2] != 0;
    uint8_t attrs = uint8_t(b[at + 3]);
    bool has[6];
    // Six 32-bit words fill the rest of the fixed part (4 + 6 * 4 = 0x1C). Only zero or nonzero
    // matters here; the values are not followed as offsets.
    for (int i = 0; i < 6; ++i) has[i] = rd32(b, at + 4 + 4 * i) != 0;
    at += 0x1C;
    uint32_t w = widthOf(k.code, k.size);
    if (has[0]) {
      need(at, 0x1A + 0x36, Msg::ValPartLookupName);
      k.lookupTable = cstr(b, at, 0x1A);
      k.lookupAllFields = attrs & 1;
      k.lookupHelp = attrs & 2;
      at += 0x1A + 0x36;
    }
    std::optional<std::string>* parts[3] = {&k.minimum, &k.maximum, &k.defaultValue};
    for (int i = 0; i < 3; ++i)
      if (has[2 + i]) {
        // Limits and defaults are kept in the field's encoded form, exactly w bytes each, and are
        // decoded only when shown or filled in.
        need(at, w, Msg::ValPartCheckValues);
        *parts[i] = b.substr(at, w);
        at += w;
      }
    if (has[5]) {
      need(at, picLen, Msg::ValPartPicture);
      k.picture = cstr(b, at, picLen);
      // Moves by the stored length even when cstr stopped earlier at a NUL, because the next
      // record begins after all picLen bytes.
      at += picLen;
    }
    v.checks.push_back(std::move(k));
  }

  // Referential integrity.
  if (ri) {
    need(ri, 2, Msg::ValPartRiSection);
    unsigned links = rd16(b, ri);
    // A nonzero link count selects the list of masters, and only a zero count leads to the list of
    // detail tables, so a ValFile never gets both from here.
    if (links) {
      for (unsigned l = 0; l < links; ++l) {
        // Links are 0x1E0 bytes each after the 2-byte count, so the second one starts at ri +
        // 0x1E2.
        size_t e = ri + 2 + size_t(l) * 0x1E0;
        need(e, 0x1E0, Msg::ValPartRiLink);
        RiMasterLink m;
        m.name = cstr(b, e, 0x40);
        m.masterTable = cstr(b, e + 0xD4, 0x72);
        m.cascade = rd16(b, e + 0x19A) == 1;
        unsigned n = rd16(b, e + 0x19E);
        // Each field list has room for 16 two-byte numbers: 0x1A0 + 32 = 0x1C0, where the master
        // list starts, and 0x1C0 + 32 = 0x1E0, the end of the link. A larger count would run into
        // the neighbouring data.
        if (n == 0 || n > 16) throw corrupt(Msg::ValRiFieldCount, {std::to_string(n)});
        for (unsigned i = 0; i < n; ++i) {
          int d = rd16(b, e + 0x1A0 + 2 * i), mf = rd16(b, e + 0x1C0 + 2 * i);
          // Field numbers are stored from 1 and kept from 0, so a stored 0 would become -1.
          if (d < 1 || mf < 1) throw corrupt(Msg::ValRiField0);
          m.detailFields.push_back(d - 1);
          m.masterFields.push_back(mf - 1);
        }
        v.masters.push_back(std::move(m));
      }
    } else {
      need(ri + 0xBA, 2, Msg::ValPartRiSection);
      unsigned deps = rd16(b, ri + 0xBA);
      for (unsigned d = 0; d < deps; ++d) {
        size_t e = ri + 0xBC + size_t(d) * 0x12A;
        need(e, 0x12A, Msg::ValPartDetailTables);
        v.details.push_back({cstr(b, e, 0x40), cstr(b, e + 0x40, 0x50), cstr(b, e + 0x92, 0x20)});
      }
    }
  }
  v.known = true;
  return v;
}

// Returns "" when the checks fit the table, otherwise the reason. A check must name an existing
// field with the same type code and width, since its limits are encoded for exactly that layout.
// Links are tested only on the detail side, because masterFields count the fields of another
// table.
std::string valMismatch(const ValFile& val, const std::vector<PxField>& fields) {
  auto bad = [&](int f) {
    return f < 0 || size_t(f) >= fields.size();
  };
  for (const ValCheck& k : val.checks) {
    if (bad(k.field)) return nested(Msg::PxWhyValNoField);
    const PxField& f = fields[size_t(k.field)];
    if (f.code != k.code || f.width != widthOf(k.code, k.size))
      return nested(Msg::PxWhyValFieldType, {f.name});
  }
  for (const RiMasterLink& m : val.masters)
    for (int d : m.detailFields)
      if (bad(d)) return nested(Msg::PxWhyValLinkField);
  return {};
}

// Cuts off any directory, drive or alias: "C:\data\orders.db" becomes "orders.db", and a name
// without a separator is returned unchanged.
std::string valTableFile(const std::string& stored) {
  size_t s = stored.find_last_of("\\/:");
  return s == std::string::npos ? stored : stored.substr(s + 1);
}

// Replaces the single byte at offset 0, the one readVal returns as counter.
Plan valCounterWrite(uint8_t tableCounter) {
  Plan p;
  p.writes.push_back({0, std::string(1, char(tableCounter))});
  return p;
}

// ------------------------------------------------------------------ pictures

namespace {

// One node of a parsed picture. Seq and Alt may have several kids, Opt and Rep have exactly one,
// and the other kinds have none; ch belongs to Literal and count to Rep.
struct PicNode {
  enum Kind { Digit, Letter, UpLetter, Any, UpAny, Literal, Seq, Alt, Opt, Rep } kind = Seq;
  char32_t ch = 0;
  int count = -1;  // Rep: -1 = any number
  std::vector<PicNode> kids;
};

// ORing 0x20 folds ASCII capitals onto small letters. In the Latin-1 range the multiplication sign
// 0xD7 and the division sign 0xF7 sit among the letters and are left out; above 0xFF the answer
// depends on the C locale.
bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (c >= 0xC0 && c <= 0xFF) return c != 0xD7 && c != 0xF7;
  return std::iswalpha(wint_t(c));
}
// Small and capital letters lie 32 apart in ASCII and in 0xE0 to 0xFE. 0xDF and 0xFF have no
// capital within Latin-1 and come back unchanged.
char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c < 0x100) return c;
  return char32_t(std::towupper(wint_t(c)));
}

// Pictures count characters, not bytes, so both sides are widened first. On malformed UTF-8 ok
// becomes false and the result holds only the part before the error.
std::u32string toU32(std::string_view s, bool* ok) {
  std::u32string u;
  size_t i = 0;
  *ok = true;
  while (i < s.size()) {
    uint32_t c = readUtf8(s, i);
    if (c == 0xFFFFFFFF) {
      *ok = false;
      return u;
    }
    u.push_back(char32_t(c));
  }
  return u;
}

// Recursive descent over the picture with i_ as the shared read position: alternatives() splits at
// commas, sequence() collects items and item() reads one symbol, going back to alternatives() for
// a bracket. Errors throw DbError with the whole picture and the reason. Use one parser per
// picture, as i_ is never reset.
class PicParser {
 public:
  explicit PicParser(std::u32string p) : p_(std::move(p)) {}
  PicNode parse() {
    PicNode n = alternatives(0);
    if (i_ < p_.size()) fail(Msg::PicUnexpected, {std::string(1, char(p_[i_]))});
    return n;
  }

 private:
  [[noreturn]] void fail(Msg m, const std::vector<std::string>& args = {}) {
    std::string pic;
    for (char32_t c : p_) appendUtf8(pic, c);
    throw DbError(Msg::PicInvalid, {pic, nested(m, args)});
  }
  // Reads up to close and consumes it; 0 stands for the top level, which has no closing bracket.
  // The result is an Alt even when there is only one alternative, and an empty alternative is an
  // empty Seq that matches without consuming anything.
  PicNode alternatives(char32_t close) {
    PicNode alt;
    alt.kind = PicNode::Alt;
    alt.kids.push_back(sequence(close));
    while (i_ < p_.size() && p_[i_] == ',') {
      ++i_;
      alt.kids.push_back(sequence(close));
    }
    if (close) {
      if (i_ >= p_.size() || p_[i_] != close) fail(Msg::PicBracketOpen);
      ++i_;
    }
    return alt;
  }
  PicNode sequence(char32_t close) {
    PicNode seq;
    seq.kind = PicNode::Seq;
    while (i_ < p_.size() && p_[i_] != ',' && p_[i_] != close) {
      // A bracket that is not the awaited one has no partner here, as in "[#}" or a lone "]". The
      // comma and the awaited bracket stay unread for alternatives().
      if (p_[i_] == ']' || p_[i_] == '}') fail(Msg::PicBracketClose);
      seq.kids.push_back(item());
    }
    return seq;
  }
  PicNode item() {
    char32_t c = p_[i_++];
    PicNode n;
    switch (c) {
      case '#': n.kind = PicNode::Digit; return n;
      case '?': n.kind = PicNode::Letter; return n;
      case '&': n.kind = PicNode::UpLetter; return n;
      case '@': n.kind = PicNode::Any; return n;
      case '!': n.kind = PicNode::UpAny; return n;
      // Takes the next character literally, which is how a picture can ask for a symbol such as
      // '#' itself.
      case ';':
        if (i_ >= p_.size()) fail(Msg::PicQuoteAtEnd);
        n.kind = PicNode::Literal;
        n.ch = p_[i_++];
        return n;
      case '[': {
        n.kind = PicNode::Opt;
        n.kids.push_back(alternatives(']'));
        return n;
      }
      case '{': return alternatives('}');
      case '*': {
        n.kind = PicNode::Rep;
        if (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
          // Digits straight after '*' are the count: "*3#" is three digits, "*#" any number of
          // them. To repeat a digit it must be quoted, as in "*2;5" for "55". Testing the limit
          // inside the loop also keeps a long run of digits from overflowing the int.
          n.count = 0;
          while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
            n.count = n.count * 10 + int(p_[i_++] - '0');
            if (n.count > 255) fail(Msg::PicRepeatCount);
          }
        }
        if (i_ >= p_.size() || p_[i_] == ',' || p_[i_] == ']' || p_[i_] == '}')
          fail(Msg::PicNothingToRepeat);
        // The repeated thing is a single item, so longer groups need brackets, as in "*3{ab,c}".
        n.kids.push_back(item());
        return n;
      }
      default: n.kind = PicNode::Literal; n.ch = c; return n;
    }
  }
  std::u32string p_;
  size_t i_ = 0;
};

using Cont = std::function<bool(size_t, std::u32string&)>;

// Matches by continuation: each node calls k with the position after what it consumed, and k tries
// the rest of the picture. When k returns false the node tries its next possibility. v_ is a
// reference, so the value must outlive the matcher, and steps_ adds up over the matcher's life, so
// each value needs a matcher of its own.
class PicMatcher {
 public:
  explicit PicMatcher(const std::u32string& v) : v_(v) {}
  bool match(const PicNode& n, size_t pos, std::u32string& out, const Cont& k) {
    if (++steps_ > 200000) return false;  // a hostile picture must not hang the program
    switch (n.kind) {
      case PicNode::Digit:
      case PicNode::Letter:
      case PicNode::UpLetter:
      case PicNode::Any:
      case PicNode::UpAny:
      case PicNode::Literal: {
        if (pos >= v_.size()) return false;
        char32_t c = v_[pos], put = c;
        bool ok = false;
        switch (n.kind) {
          case PicNode::Digit: ok = c >= '0' && c <= '9'; break;
          case PicNode::Letter: ok = isLetter(c); break;
          case PicNode::UpLetter: ok = isLetter(c); put = upper(c); break;
          case PicNode::Any: ok = true; break;
          case PicNode::UpAny: ok = true; put = upper(c); break;
          default:
            // A literal letter matches in either case, but the picture's own form is written out:
            // picture "ab" turns "AB" into "ab".
            ok = c == n.ch || (isLetter(n.ch) && upper(c) == upper(n.ch));
            put = n.ch;
        }
        if (!ok) return false;
        out.push_back(put);
        if (k(pos + 1, out)) return true;
        // Takes the character back so that the next alternative starts from the same output as
        // this one did.
        out.pop_back();
        return false;
      }
      case PicNode::Seq: return seq(n, 0, pos, out, k);
      case PicNode::Alt:
        for (const PicNode& a : n.kids)
          if (match(a, pos, out, k)) return true;
        return false;
      case PicNode::Opt:
        // Prefers to use the optional part and skips it only when the rest then fails. For "[#]#"
        // and "5" the option first takes the 5, the second '#' finds nothing, and the retry
        // without the option succeeds.
        return match(n.kids[0], pos, out, k) || k(pos, out);
      case PicNode::Rep: return rep(n, n.count, pos, out, k);
    }
    return false;
  }

 private:
  bool seq(const PicNode& n, size_t i, size_t pos, std::u32string& out, const Cont& k) {
    if (i == n.kids.size()) return k(pos, out);
    return match(n.kids[i], pos, out,
                 [&](size_t p, std::u32string& o) { return seq(n, i + 1, p, o, k); });
  }
  bool rep(const PicNode& n, int left, size_t pos, std::u32string& out, const Cont& k) {
    if (left == 0) return k(pos, out);
    if (left < 0) {
      // Any number: as many as match, then fewer; an item that consumed nothing ends it.
      if (match(n.kids[0], pos, out, [&](size_t p, std::u32string& o) {
            // Requiring p > pos stops an item that can match nothing, such as "*[#]", from
            // recursing at the same position without end.
            return p > pos && rep(n, -1, p, o, k);
          }))
        return true;
      return k(pos, out);
    }
    return match(n.kids[0], pos, out,
                 [&](size_t p, std::u32string& o) { return rep(n, left - 1, p, o, k); });
  }
  const std::u32string& v_;
  long steps_ = 0;
};

}  // namespace

// Returns the value as the picture rewrites it, or nullopt when it does not fit: "&*?" turns
// "smith" into "Smith". A malformed picture throws DbError, whereas a value that is not valid
// UTF-8 merely fails to match.
std::optional<std::string> matchPicture(std::string_view picture, std::string_view value) {
  bool ok;
  std::u32string pic = toU32(picture, &ok);
  if (!ok) throw DbError(Msg::PicNotText, {});
  PicNode root = PicParser(pic).parse();
  std::u32string v = toU32(value, &ok);
  if (!ok) return std::nullopt;
  PicMatcher m(v);
  std::u32string out, result;
  bool found = m.match(root, 0, out, [&](size_t p, std::u32string& o) {
    // Refuses a match that leaves characters over, which sends the matcher back to try other
    // branches. The first branch that uses up the whole value wins, so the order of alternatives
    // can decide the result.
    if (p != v.size()) return false;
    result = o;
    return true;
  });
  if (!found) return std::nullopt;
  std::string s;
  for (char32_t c : result) appendUtf8(s, c);
  return s;
}

// ------------------------------------------------------------------ checks

const char* valRuleName(ValRule r) {
  switch (r) {
    case ValRule::Required: return "required";
    case ValRule::Minimum: return "minimum";
    case ValRule::Maximum: return "maximum";
    case ValRule::Picture: return "picture";
    case ValRule::Lookup: return "lookup table";
    case ValRule::Master: return "referential integrity";
  }
  return "?";
}

namespace {

// Empty text and empty bytes count as blank just like null; the number 0 does not.
bool isEmpty(const Value& v) {
  return v.isNull() || ((v.kind == Value::Kind::Text || v.kind == Value::Kind::Bytes) &&
                        v.text.empty());
}

// The text a picture is matched against: pictures are kept for alpha and whole-number fields.
bool pictureText(const PxField& f, const Value& v, std::string& out) {
  if (f.code == kAlpha && v.kind == Value::Kind::Text) {
    out = v.text;
    return true;
  }
  if ((f.code == kShort || f.code == kLong || f.code == kAutoInc) && v.kind == Value::Kind::Int) {
    out = std::to_string(v.i);
    return true;
  }
  return false;
}

// Decodes a stored limit for an error message. enc must hold at least f.width bytes, which
// checkRecord has verified by then.
std::string shown(const PxField& f, const std::string& enc, const CodePage& cp) {
  Value v = decodeField(f.code, f.width, f.decimals,
                        reinterpret_cast<const uint8_t*>(enc.data()), cp);
  switch (v.kind) {
    case Value::Kind::Text: return "\"" + v.text + "\"";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Double: {
      char buf[40];
      // 15 significant digits keep binary rounding noise out of the message: 0.1 prints as 0.1.
      std::snprintf(buf, sizeof buf, "%.15g", v.d);
      return buf;
    }
    case Value::Kind::Date: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.date.month, v.date.day, v.date.year);
      return buf;
    }
    case Value::Kind::Bool: return nested(v.b ? Msg::ValLimitTrue : Msg::ValLimitFalse);
    default: return nested(Msg::ValLimitStored);
  }
}

}  // namespace

// Only blank fields are filled, so given values are never replaced. Run before checkRecord, it
// lets a default satisfy a required field.
void fillDefaults(const ValFile& val, const std::vector<PxField>& fields, const CodePage& cp,
                  std::vector<Value>& record) {
  for (const ValCheck& k : val.checks) {
    if (!k.defaultValue || k.field < 0 || size_t(k.field) >= fields.size() ||
        size_t(k.field) >= record.size() || !isEmpty(record[size_t(k.field)]))
      continue;
    const PxField& f = fields[size_t(k.field)];
    // Decoding reads f.width bytes, so a shorter stored default is skipped.
    if (isBlobCode(f.code) || k.defaultValue->size() < f.width) continue;
    record[size_t(k.field)] = decodeField(
        f.code, f.width, f.decimals, reinterpret_cast<const uint8_t*>(k.defaultValue->data()), cp);
  }
}

// Returns the first violation, or nullopt when the record passes. The record is in/out: a picture
// can change the text of an alpha field, even if a later check then fails.
std::optional<ValidityError> checkRecord(const ValFile& val, const std::vector<PxField>& fields,
                                         const CodePage& cp, std::vector<Value>& record,
                                         ValOp op, const std::vector<int>* changed,
                                         const LookupFn& lookup, const KeyExistsFn& masterHas) {
  auto touched = [&](int f) {
    // On an insert, or without a list of changes, every field counts as touched. Otherwise only
    // changed fields are checked, so an old value that breaks a rule does not block an edit
    // elsewhere in the record.
    if (op == ValOp::Insert || !changed) return true;
    for (int c : *changed)
      if (c == f) return true;
    return false;
  };
  for (const ValCheck& k : val.checks) {
    if (k.field < 0 || size_t(k.field) >= fields.size() || size_t(k.field) >= record.size())
      continue;
    if (!touched(k.field)) continue;
    const PxField& f = fields[size_t(k.field)];
    Value& v = record[size_t(k.field)];
    // A blank value is tested against the required flag alone; limits, picture and lookup do not
    // apply to it.
    if (isEmpty(v)) {
      if (k.required)
        return ValidityError(k.field, ValRule::Required, Msg::ValCheckRequired, {f.name});
      continue;
    }
    if ((k.minimum || k.maximum) && !isBlobCode(f.code)) {
      // Value and limit are compared as encoded bytes, which std::string orders as unsigned. A
      // limit whose length differs from the field width is not applied.
      std::string enc(f.width, '\0');
      encodeField(f.code, f.width, f.decimals, v, cp, reinterpret_cast<uint8_t*>(&enc[0]),
                  nested(Msg::PxFieldNamed, {f.name}));
      if (k.minimum && k.minimum->size() == f.width && enc < *k.minimum)
        return ValidityError(k.field, ValRule::Minimum, Msg::ValCheckBelowMinimum,
                             {f.name, shown(f, *k.minimum, cp)});
      if (k.maximum && k.maximum->size() == f.width && enc > *k.maximum)
        return ValidityError(k.field, ValRule::Maximum, Msg::ValCheckAboveMaximum,
                             {f.name, shown(f, *k.maximum, cp)});
    }
    std::string text;
    if (!k.picture.empty() && pictureText(f, v, text)) {
      std::optional<std::string> m = matchPicture(k.picture, text);
      if (!m)
        return ValidityError(k.field, ValRule::Picture, Msg::ValCheckPicture, {f.name, k.picture});
      // Whole numbers are matched as decimal text but keep their value. This comes before the
      // lookup because v refers into the record, so the lookup sees the rewritten text.
      if (f.code == kAlpha) v.text = *m;
    }
    if (!k.lookupTable.empty() && lookup && !lookup(k.lookupTable, v))
      return ValidityError(k.field, ValRule::Lookup, Msg::ValCheckLookup, {f.name, k.lookupTable});
  }
  for (const RiMasterLink& m : val.masters) {
    // any: some link field is filled; all: every one is; moved: at least one was touched. A
    // two-field key of (blank, 7) has any but not all, and is refused below without asking
    // masterHas.
    bool any = false, all = true, moved = false;
    std::vector<Value> key;
    for (int d : m.detailFields) {
      if (d < 0 || size_t(d) >= record.size()) {
        all = false;
        continue;
      }
      key.push_back(record[size_t(d)]);
      bool e = isEmpty(record[size_t(d)]);
      any |= !e;
      all &= !e;
      moved |= touched(d);
    }
    // A detail whose link fields are all blank points at no master.
    if (!any || !moved) continue;
    int field = m.detailFields.empty() ? -1 : m.detailFields[0];
    std::string names;
    for (int d : m.detailFields)
      if (d >= 0 && size_t(d) < fields.size())
        names += (names.empty() ? "" : ", ") + fields[size_t(d)].name;
    // Without a masterHas callback a filled link is refused, unlike the lookup above, which is
    // skipped when its callback is missing.
    if (!all || !masterHas || !masterHas(m.masterTable, m.masterFields, key))
      return ValidityError(field, ValRule::Master, Msg::ValCheckNoMaster,
                           {names, m.masterTable, m.name});
  }
  return std::nullopt;
}

// An invalid field number yields a default Value instead of being dropped, so key positions keep
// lining up with the link's field list.
std::vector<Value> linkKey(const std::vector<int>& fields, const std::vector<Value>& record) {
  std::vector<Value> k;
  for (int f : fields) k.push_back(f >= 0 && size_t(f) < record.size() ? record[size_t(f)] : Value{});
  return k;
}

// Pairs by position: detailFields {2, 5} with newKey {A, B} gives (2, A) and (5, B). Any surplus
// on either side is ignored.
std::vector<std::pair<int, Value>> cascadeChanges(const RiMasterLink& link,
                                                  const std::vector<Value>& newKey) {
  std::vector<std::pair<int, Value>> out;
  for (size_t i = 0; i < link.detailFields.size() && i < newKey.size(); ++i)
    out.push_back({link.detailFields[i], newKey[i]});
  return out;
}

// Decides what happens to one detail table when a master record's key changes or, with newKey
// null, the record is deleted. newKey is only tested for null and never compared with oldKey, so
// callers should ask only about real changes. detailHas must be set, and oldKey must follow the
// order of link.detailFields.
MasterDecision onMasterChange(const RiMasterLink& link, const std::string& detailTable,
                              const std::vector<Value>& oldKey,
                              const std::vector<Value>* newKey, bool detailWritable,
                              const KeyExistsFn& detailHas) {
  MasterDecision d;
  if (!detailHas(detailTable, link.detailFields, oldKey)) return d;
  // Comes before the cascade test on purpose of the rule it keeps: a delete is refused while
  // details exist, even for a cascading link.
  if (!newKey) {
    d.allowed = false;
    d.reason = nested(Msg::PxWhyHasDetails, {detailTable, link.name});
    return d;
  }
  if (!link.cascade) {
    d.allowed = false;
    d.reason = nested(Msg::PxWhyKeyProhibited, {detailTable, link.name});
    return d;
  }
  if (!detailWritable) {
    d.allowed = false;
    d.reason = nested(Msg::PxWhyCascadeUnwritable, {detailTable});
    return d;
  }
  d.cascade = true;
  return d;
}

}  // namespace dbe::px
