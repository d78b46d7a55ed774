#pragma once
// Field values as text, both ways: what a user sees (the system's formats), what a script
// reads (fixed formats whatever the locale), and what an edit types in.
#include <QLocale>
#include <QString>
#include <QVariant>

#include "dbengine/Table.h"
#include "dbengine/Value.h"

namespace engine {

class ValueText {
 public:
  explicit ValueText(const QLocale& locale = QLocale::system());

  // Empty for null; integers plainly, fractional numbers in general format with up to 15
  // significant digits and the locale's decimal point; short date, long time; "Sì"/"No";
  // memo, picture and other kinds without a text form as "(Kind)".
  QString displayText(const dbe::FieldDef& f, const dbe::Value& v) const;
  // ISO 8601 dates and times, '.' decimal point, no grouping, T/F, text memos in full, binary
  // blobs empty.
  QString exportText(const dbe::FieldDef& f, const dbe::Value& v) const;
  QVariant variant(const dbe::Value& v) const;
  // Text typed for field f; empty text is null except for text fields. Raises EDatabaseError
  // when the text is no value of the field's type.
  dbe::Value parse(const dbe::FieldDef& f, const QString& text) const;

  const QLocale& locale() const { return locale_; }
  // False for kinds shown by their name only (memo, picture, blob...).
  static bool hasTextForm(dbe::FieldType t);

 private:
  QLocale locale_;
  QString dateFormat_, timeFormat_;
};

}  // namespace engine
