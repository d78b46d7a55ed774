#include "engine/ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "engine/DBError.h"

namespace engine {

namespace {

QDate toQDate(const dbe::Date& d) { return QDate(d.year, d.month, d.day); }
QTime toQTime(int64_t ms) { return QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)); }

}  // namespace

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

QString general(double d) { return QString::number(d, 'g', 15); }

}  // namespace

ValueText::ValueText(const QLocale& locale) : locale_(locale) {
  dateFormat_ = locale_.dateFormat(QLocale::ShortFormat);
  // The long form without the time zone: a field's time has none.
  QString t = locale_.timeFormat(QLocale::LongFormat);
  t.remove(QLatin1Char('t'));
  timeFormat_ = t.trimmed();
}

QString ValueText::displayText(const dbe::FieldDef& f, const dbe::Value& v) const {
  if (!hasTextForm(f.type)) return v.isNull() ? QString() : "(" + QString::fromLatin1(dbe::fieldTypeName(f.type)) + ")";
  using K = dbe::Value::Kind;
  switch (v.kind) {
    case K::Null: return {};
    case K::Bool: return v.b ? QStringLiteral("S\u00ec") : QStringLiteral("No");
    case K::Int: return QString::number(v.i);
    case K::Double: {
      QString s = general(v.d);
      QString dp = locale_.decimalPoint();
      if (dp != ".") s.replace('.', dp);
      return s;
    }
    case K::Text: return QString::fromUtf8(v.text);
    case K::Date: return locale_.toString(toQDate(v.date), dateFormat_);
    case K::Time: return locale_.toString(toQTime(v.i), timeFormat_);
    case K::DateTime:
      return locale_.toString(toQDate(v.date), dateFormat_) + " " + locale_.toString(toQTime(v.i), timeFormat_);
    case K::Bytes: return "(" + QString::fromLatin1(dbe::fieldTypeName(f.type)) + ")";
  }
  return {};
}

QString ValueText::exportText(const dbe::FieldDef& f, const dbe::Value& v) const {
  using K = dbe::Value::Kind;
  auto time = [](int64_t ms) {
    QTime t = toQTime(ms);
    return t.toString(t.msec() ? "HH:mm:ss.zzz" : "HH:mm:ss");
  };
  switch (v.kind) {
    case K::Null: return {};
    case K::Bool: return v.b ? "T" : "F";
    case K::Int: return QString::number(v.i);
    case K::Double: return general(v.d);
    case K::Text: return QString::fromUtf8(v.text);
    case K::Date: return toQDate(v.date).toString(Qt::ISODate);
    case K::Time: return time(v.i);
    case K::DateTime: return toQDate(v.date).toString(Qt::ISODate) + "T" + time(v.i);
    case K::Bytes: return {};
  }
  return {};
}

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
  auto bad = [&](const char* what) {
    return EDatabaseError(QString("'%1' is not a valid %2 value").arg(text, QLatin1String(what)));
  };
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
      if (!ok) v = locale_.toLongLong(t, &ok);
      if (!ok) throw bad("integer");
      return dbe::Value::integer(v);
    }
    case T::Float:
    case T::Currency:
    case T::BCD: {
      bool ok = false;
      double v = locale_.toDouble(t, &ok);
      if (!ok) v = t.toDouble(&ok);
      if (!ok) throw bad("floating point");
      return dbe::Value::real(v);
    }
    case T::Boolean: {
      QString u = t.toUpper();
      if (u == "S" || u == "SI" || u == QString("S\u00cc") || u == "T" || u == "Y" || u == "1")
        return dbe::Value::boolean(true);
      if (u == "N" || u == "NO" || u == "F" || u == "0") return dbe::Value::boolean(false);
      throw bad("boolean");
    }
    case T::Date: {
      QDate d = locale_.toDate(t, dateFormat_);
      // Two-digit years as the search reads them: 00-49 are 2000-2049.
      if (d.isValid() && !dateFormat_.contains("yyyy") && d.year() < 1950) d = d.addYears(100);
      if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
      if (!d.isValid()) throw bad("date");
      return dbe::Value::ofDate({d.year(), d.month(), d.day()});
    }
    case T::Time: {
      QTime tm = locale_.toTime(t, timeFormat_);
      if (!tm.isValid()) tm = locale_.toTime(t, QLocale::ShortFormat);
      if (!tm.isValid()) tm = QTime::fromString(t, Qt::ISODate);
      if (!tm.isValid()) throw bad("time");
      return dbe::Value::ofTime(tm.msecsSinceStartOfDay());
    }
    case T::DateTime: {
      QDateTime dt = locale_.toDateTime(t, dateFormat_ + " " + timeFormat_);
      if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
      if (!dt.isValid()) {
        QDate d = locale_.toDate(t, dateFormat_);
        if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
      }
      if (!dt.isValid()) throw bad("date and time");
      QDate d = dt.date();
      return dbe::Value::ofDateTime({d.year(), d.month(), d.day()}, dt.time().msecsSinceStartOfDay());
    }
    default:
      throw EDatabaseError(QString("Field '%1' cannot be set from text").arg(QString::fromUtf8(f.name)));
  }
}

}  // namespace engine
