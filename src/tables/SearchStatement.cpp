/*
 * Turns the search panel's entries into one SQL SELECT, or into a refusal that says why none was
 * made. The type of the key field decides the form of the condition: quoted text, a rearranged
 * quoted date or a bare number. The helpers quote, convert and check the parts, and composeSearch
 * joins them; a delete statement is later cut from the finished SELECT.
 */
#include "tables/SearchStatement.h"

#include "engine/DBError.h"

namespace tables {

using engine::TFieldType;

KeyClass keyClassOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftString:
    case TFieldType::ftBoolean:
      return KeyClass::TextLike;
    case TFieldType::ftDate:
      return KeyClass::Date;
    default:
      return KeyClass::Other;
  }
}

// Example: a"b becomes a""b.
QString quoteDoubled(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return s;
}

static bool allDigits(const QString& s) {
  for (QChar c : s)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return !s.isEmpty();
}

// "25/12/1999" has the tail "1999" and gives "12/25/1999"; "25/12/99" gives "12/25/99".
QString ConvertDateKey(const QString& key) {
  const QString tail = key.mid(6);
  const QString year = (tail.size() == 4 && allDigits(tail)) ? tail : key.mid(6, 2);
  return key.mid(3, 2) + QLatin1Char('/') + key.mid(0, 2) + QLatin1Char('/') + year;
}

// Accepts "-.5" and "12."; refuses "", "+", "." and "1.2.3", since at least one digit and at most
// one point are required.
bool isNumberKey(const QString& key) {
  int i = 0;
  if (i < key.size() && (key[i] == QLatin1Char('+') || key[i] == QLatin1Char('-'))) ++i;
  int digits = 0, points = 0;
  for (; i < key.size(); ++i) {
    const QChar c = key[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      ++digits;
    else if (c == QLatin1Char('.') && points == 0)
      ++points;
    else
      return false;
  }
  return digits > 0;
}

QString plainStatement(const QString& tableName) {
  return QStringLiteral("SELECT * FROM \"") + quoteDoubled(tableName) + QLatin1Char('"');
}

// Expects text that begins with the eight characters "SELECT *", as plainStatement writes it:
// SELECT * FROM "T" WHERE N = 5 becomes DELETE FROM "T" WHERE N = 5.
QString deleteStatement(const QString& selectStatement) {
  return QStringLiteral("DELETE") + selectStatement.mid(8);
}

// The result points into the caller's vector and is null when no name matches.
static const SearchField* findField(const std::vector<SearchField>& fields, const QString& name) {
  for (const SearchField& f : fields)
    if (f.name.compare(name, Qt::CaseInsensitive) == 0) return &f;
  return nullptr;
}

SearchStatement composeSearch(const SearchEntries& in, const std::vector<SearchField>& fields) {
  if (in.keyField.isEmpty() && !in.key.isEmpty()) return {SearchRefusal::KeyWithoutField, {}};

  QString sql = plainStatement(in.tableName);
  if (!in.keyField.isEmpty()) {
    // The name goes into the statement without quotes, so it must first match a known field.
    const SearchField* f = findField(fields, in.keyField);
    if (!f) throw engine::EDatabaseError(QStringLiteral("Field '%1' not found").arg(in.keyField));
    const KeyClass cls = keyClassOf(f->type);
    const QString where = QStringLiteral(" WHERE ") + in.keyField;
    if (!in.exact) {
      if (cls != KeyClass::TextLike) return {SearchRefusal::ApproximateNotText, {}};
      // Key AB gives LIKE "AB%"; an empty key leaves just "%".
      sql += where + QStringLiteral(" LIKE \"") + quoteDoubled(in.key) + QStringLiteral("%\"");
    } else if (cls == KeyClass::TextLike) {
      sql += where + QStringLiteral(" = \"") + quoteDoubled(in.key) + QLatin1Char('"');
    } else if (cls == KeyClass::Date) {
      sql += where + QStringLiteral(" = \"") + quoteDoubled(ConvertDateKey(in.key)) +
             QLatin1Char('"');
    } else {
      // The number stands unquoted in the statement, so only text that passes isNumberKey gets
      // there; an empty key is refused as well.
      const QString number = in.key.trimmed();
      if (!isNumberKey(number)) return {SearchRefusal::BadEntry, {}};
      sql += where + QStringLiteral(" = ") + number;
    }
  }
  if (!in.sortField.isEmpty()) {
    // Checked even when there is no key field, as a sort may stand alone after the plain SELECT.
    if (!findField(fields, in.sortField)) return {SearchRefusal::BadEntry, {}};
    sql += QStringLiteral(" ORDER BY ") + in.sortField;
  }
  return {SearchRefusal::None, sql};
}

}  // namespace tables
