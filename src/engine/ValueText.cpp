/*
 * Turns engine values into text for display or export, and typed text back into engine values. The
 * constructor takes the date format, time format and decimal point from one locale; display and
 * parsing share them, while export ignores the locale. The append methods add UTF-8 to the
 * caller's string and the QString methods wrap them. Shown dates use a format compiled once and
 * shown times a cache that const methods fill, so threads must not share an object without a lock.
 */
#include "engine/ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <charconv>

#include "engine/DBError.h"
#include "engine/EngineMessages.h"

namespace engine {

namespace {

QDate toQDate(const dbe::Date& d) { return QDate(d.year, d.month, d.day); }
// The remainder drops whole days, so 86400000 becomes midnight, and it makes the cast to int fit.
QTime toQTime(int64_t ms) { return QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)); }

}  // namespace

// Decides whether appendDisplay writes the value or only the kind's name. A type not listed here
// counts as having text.
bool ValueText::hasTextForm(dbe::FieldType t) {
  switch (t) {
    case dbe::FieldType::Memo:
    case dbe::FieldType::FmtMemo:
    case dbe::FieldType::Graphic:
    case dbe::FieldType::Blob:
    case dbe::FieldType::OLE:
    case dbe::FieldType::Bytes:
    case dbe::FieldType::VarBytes:
      return false;
    default:
      return true;
  }
}

namespace {

// General format with up to 15 significant digits, '.' as the point, whatever the C locale.
void appendGeneral(std::string& out, double d) {
  // Fifteen digits with sign, point and exponent stay far below 64 characters, so the result's
  // error code is not looked at.
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, d, std::chars_format::general, 15);
  out.append(b, r.ptr);
}

void appendInt(std::string& out, int64_t i) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, i);
  out.append(b, r.ptr);
}

// Pads with zeros on the left but never cuts: 7 at width 2 gives 07, 12345 at width 4 stays whole.
// The value must not be negative, or the zeros would land before the minus sign.
void appendDigits(std::string& out, int64_t v, int width) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  for (int n = int(r.ptr - b); n < width; ++n) out.push_back('0');
  out.append(b, r.ptr);
}

void appendIsoDate(std::string& out, const dbe::Date& d) {
  appendDigits(out, d.year, 4);
  out.push_back('-');
  appendDigits(out, d.month, 2);
  out.push_back('-');
  appendDigits(out, d.day, 2);
}

// Milliseconds are written only when there are some: 3723004 gives 01:02:03.004, 3723000 gives
// 01:02:03.
void appendIsoTime(std::string& out, int64_t ms) {
  ms %= 86400000;
  appendDigits(out, ms / 3600000, 2);
  out.push_back(':');
  appendDigits(out, ms / 60000 % 60, 2);
  out.push_back(':');
  appendDigits(out, ms / 1000 % 60, 2);
  if (ms % 1000) {
    out.push_back('.');
    appendDigits(out, ms % 1000, 3);
  }
}

constexpr size_t kCacheLimit = 1 << 16;

}  // namespace

ValueText::ValueText(const QLocale& locale) : locale_(locale) {
  dateFormat_ = locale_.dateFormat(QLocale::ShortFormat);
  // The long form without the time zone: a field's time has none.
  QString t = locale_.timeFormat(QLocale::LongFormat);
  t.remove(QLatin1Char('t'));
  // Trimming takes off the blank the zone leaves behind: "HH:mm:ss t" ends as "HH:mm:ss".
  timeFormat_ = t.trimmed();
  decimalPoint_ = locale_.decimalPoint().toUtf8().toStdString();
  // Must come after dateFormat_ is set, since it reads it.
  compileDateFormat();
}

// A short date format made only of day, month and year fields and literal text is applied
// here: QLocale's own formatting costs more than everything else of a cell.
void ValueText::compileDateFormat() {
  const QString& f = dateFormat_;
  // The fast path writes ASCII digits only, so such a locale stays with QLocale.
  if (locale_.zeroDigit() != QLatin1String("0")) return;  // the locale's own digits
  // Each run of one repeated character becomes one part: dd/MM/yyyy gives Day2, "/", Month2, "/",
  // Year4.
  for (int i = 0; i < f.size();) {
    QChar c = f[i];
    int n = 1;
    while (i + n < f.size() && f[i + n] == c) ++n;
    DatePart p;
    // The month case counts on from Month, so Month to Month4 must stay consecutive in the enum:
    // MMM is Month + 2, Month3. A quote or any other letter run drops the parts gathered so far
    // and leaves the whole format to QLocale.
    if (c == 'd' && n <= 2) p.kind = n == 1 ? DatePart::Day : DatePart::Day2;
    else if (c == 'M' && n <= 4) p.kind = DatePart::Kind(int(DatePart::Month) + n - 1);
    else if (c == 'y' && (n == 2 || n == 4)) p.kind = n == 2 ? DatePart::Year2 : DatePart::Year4;
    else if (c == '\'' || c.isLetter()) { dateParts_.clear(); fastDate_ = false; return; }
    else { p.kind = DatePart::Text; p.text = QString(n, c).toUtf8().toStdString(); }
    dateParts_.push_back(p);
    i += n;
  }
  // Slots are numbered like the months, from 1, so a date's month indexes them directly.
  for (int m = 1; m <= 12; ++m) {
    monthShort_[m] = locale_.monthName(m, QLocale::ShortFormat).toUtf8().toStdString();
    monthLong_[m] = locale_.monthName(m, QLocale::LongFormat).toUtf8().toStdString();
  }
  fastDate_ = true;
}

void ValueText::appendShownDate(const dbe::Date& d, std::string& out) const {
  // The month is checked because it indexes the name tables.
  if (!fastDate_ || d.month < 1 || d.month > 12 || d.year < 1 || d.year > 9999) {
    out += locale_.toString(toQDate(d), dateFormat_).toUtf8().toStdString();
    return;
  }
  for (const DatePart& p : dateParts_) {
    switch (p.kind) {
      case DatePart::Day: appendInt(out, d.day); break;
      case DatePart::Day2: appendDigits(out, d.day, 2); break;
      case DatePart::Month: appendInt(out, d.month); break;
      case DatePart::Month2: appendDigits(out, d.month, 2); break;
      case DatePart::Month3: out += monthShort_[d.month]; break;
      case DatePart::Month4: out += monthLong_[d.month]; break;
      case DatePart::Year2: appendDigits(out, d.year % 100, 2); break;
      case DatePart::Year4: appendDigits(out, d.year, 4); break;
      case DatePart::Text: out += p.text; break;
    }
  }
}

// The reference points into the cache, which a later call may empty, so callers append it at once.
const std::string& ValueText::shownTime(int64_t ms) const {
  auto it = times_.find(ms);
  if (it != times_.end()) return it->second;
  // Emptying the whole cache at 65536 distinct times bounds its memory without tracking which
  // entries are old.
  if (times_.size() >= kCacheLimit) times_.clear();
  return times_[ms] = locale_.toString(toQTime(ms), timeFormat_).toUtf8().toStdString();
}

void ValueText::appendDisplay(const dbe::FieldDef& f, const dbe::Value& v, std::string& out) const {
  if (v.isNull()) return;
  // The field's type is asked before the value's kind, so a memo shows as its kind's name even
  // when its text is loaded. A null one was already left empty above.
  if (!hasTextForm(f.type)) {
    out += '(';
    out += dbe::fieldTypeName(f.type);
    out += ')';
    return;
  }
  using K = dbe::Value::Kind;
  switch (v.kind) {
    case K::Null: return;
    // The escapes are the UTF-8 bytes of the accented i, since out holds UTF-8.
    case K::Bool: out += v.b ? "S\xC3\xAC" : "No"; return;
    case K::Int: appendInt(out, v.i); return;
    case K::Double: {
      // The search for the point starts where this number begins, so text already in out is
      // untouched: "1.5;" followed by 2.5 becomes "1.5;2,5" with a decimal comma.
      size_t at = out.size();
      appendGeneral(out, v.d);
      if (decimalPoint_ != ".") {
        size_t dot = out.find('.', at);
        if (dot != std::string::npos) out.replace(dot, 1, decimalPoint_);
      }
      return;
    }
    case K::Text: out += v.text; return;
    case K::Date: appendShownDate(v.date, out); return;
    case K::Time: out += shownTime(v.i); return;
    case K::DateTime:
      appendShownDate(v.date, out);
      out += ' ';
      out += shownTime(v.i);
      return;
    case K::Bytes:
      out += '(';
      out += dbe::fieldTypeName(f.type);
      out += ')';
      return;
  }
}

// Goes by the value's kind alone, so a memo held as text is written in full. Null and bytes both
// append nothing.
void ValueText::appendExport(const dbe::FieldDef&, const dbe::Value& v, std::string& out) const {
  using K = dbe::Value::Kind;
  switch (v.kind) {
    case K::Null: return;
    case K::Bool: out += v.b ? 'T' : 'F'; return;
    case K::Int: appendInt(out, v.i); return;
    case K::Double: appendGeneral(out, v.d); return;
    case K::Text: out += v.text; return;
    case K::Date: appendIsoDate(out, v.date); return;
    case K::Time: appendIsoTime(out, v.i); return;
    case K::DateTime:
      appendIsoDate(out, v.date);
      out += 'T';
      appendIsoTime(out, v.i);
      return;
    case K::Bytes: return;
  }
}

QString ValueText::displayText(const dbe::FieldDef& f, const dbe::Value& v) const {
  std::string s;
  appendDisplay(f, v, s);
  return QString::fromUtf8(s);
}

QString ValueText::exportText(const dbe::FieldDef& f, const dbe::Value& v) const {
  std::string s;
  appendExport(f, v, s);
  return QString::fromUtf8(s);
}

// Null gives an invalid QVariant, and integers of every width come out as qlonglong. Bytes are
// held in v.text and are copied without decoding.
QVariant ValueText::variant(const dbe::Value& v) const {
  using K = dbe::Value::Kind;
  switch (v.kind) {
    case K::Null: return {};
    case K::Bool: return v.b;
    case K::Int: return qlonglong(v.i);
    case K::Double: return v.d;
    case K::Text: return QString::fromUtf8(v.text);
    case K::Date: return toQDate(v.date);
    case K::Time: return toQTime(v.i);
    case K::DateTime: return QDateTime(toQDate(v.date), toQTime(v.i));
    case K::Bytes: return QByteArray::fromStdString(v.text);
  }
  return {};
}

dbe::Value ValueText::parse(const dbe::FieldDef& f, const QString& text) const {
  using T = dbe::FieldType;
  const QString t = text.trimmed();
  // Only builds the error, quoting the text as typed with its blanks; the caller throws it.
  auto bad = [&](dbe::Msg code) { return EDatabaseError(engineMessage(code, QStringList{text})); };
  // Strings and memos leave before the empty test: their blanks are kept, and empty text is passed
  // on as a string, not as null.
  if (f.type == T::String || f.type == T::Memo || f.type == T::FmtMemo)
    return dbe::Value::string(text.toUtf8().toStdString());
  if (t.isEmpty()) return dbe::Value::null();
  switch (f.type) {
    case T::SmallInt:
    case T::Integer:
    case T::Word:
    case T::AutoInc: {
      bool ok = false;
      qlonglong v = t.toLongLong(&ok);
      // The locale's reading accepts its group separators: where the point groups thousands,
      // "1.234" fails above and gives 1234 here.
      if (!ok) v = locale_.toLongLong(t, &ok);
      if (!ok) throw bad(dbe::Msg::NotAnInteger);
      return dbe::Value::integer(v);
    }
    case T::Float:
    case T::Currency:
    case T::BCD: {
      bool ok = false;
      // The locale goes first, so where the point groups thousands "1.234" is 1234. Plain form is
      // the fallback, which lets "1.5" through there.
      double v = locale_.toDouble(t, &ok);
      if (!ok) v = t.toDouble(&ok);
      if (!ok) throw bad(dbe::Msg::NotANumber);
      return dbe::Value::real(v);
    }
    case T::Boolean: {
      QString u = t.toUpper();
      // The accented form is in capitals because the text was upper-cased; it lets the displayed
      // yes be typed back.
      if (u == "S" || u == "SI" || u == QString("S\u00cc") || u == "T" || u == "Y" || u == "1")
        return dbe::Value::boolean(true);
      if (u == "N" || u == "NO" || u == "F" || u == "0") return dbe::Value::boolean(false);
      throw bad(dbe::Msg::NotABoolean);
    }
    case T::Date: {
      // Qt reads a two-digit year as 19xx, so 05 arrives as 1905 and becomes 2005, while 75 stays
      // 1975. The ISO attempt comes after the shift, so a full year such as 1932 is kept there.
      QDate d = locale_.toDate(t, dateFormat_);
      // Two-digit years as the search reads them: 00-49 are 2000-2049.
      if (d.isValid() && !dateFormat_.contains("yyyy") && d.year() < 1950) d = d.addYears(100);
      if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
      if (!d.isValid()) throw bad(dbe::Msg::NotADate);
      return dbe::Value::ofDate({d.year(), d.month(), d.day()});
    }
    case T::Time: {
      // Tries the displayed form first, then the short one, so that 14:30 without seconds is
      // accepted, then ISO.
      QTime tm = locale_.toTime(t, timeFormat_);
      if (!tm.isValid()) tm = locale_.toTime(t, QLocale::ShortFormat);
      if (!tm.isValid()) tm = QTime::fromString(t, Qt::ISODate);
      if (!tm.isValid()) throw bad(dbe::Msg::NotATime);
      return dbe::Value::ofTime(tm.msecsSinceStartOfDay());
    }
    case T::DateTime: {
      // The same layout appendDisplay writes: date, one blank, time.
      QDateTime dt = locale_.toDateTime(t, dateFormat_ + " " + timeFormat_);
      if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
      if (!dt.isValid()) {
        // A date typed alone stands for midnight of that day.
        QDate d = locale_.toDate(t, dateFormat_);
        if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
      }
      if (!dt.isValid()) throw bad(dbe::Msg::NotADateTime);
      QDate d = dt.date();
      return dbe::Value::ofDateTime({d.year(), d.month(), d.day()}, dt.time().msecsSinceStartOfDay());
    }
    // Empty text does not get here, as it became null above; so a field of such a type can still
    // be emptied.
    default:
      throw EDatabaseError(engineMessage(dbe::Msg::NotSettableFromText, {f.name}));
  }
}

}  // namespace engine
