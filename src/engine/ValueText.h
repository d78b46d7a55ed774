#pragma once
// Field values as text, both ways: what a user sees (the system's formats), what a script
// reads (fixed formats whatever the locale), and what an edit types in.
#include <QLocale>
#include <QString>
#include <QVariant>
#include <string>
#include <unordered_map>
#include <vector>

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
  // The same two forms appended to UTF-8 text.
  void appendDisplay(const dbe::FieldDef& f, const dbe::Value& v, std::string& out) const;
  void appendExport(const dbe::FieldDef& f, const dbe::Value& v, std::string& out) const;
  QVariant variant(const dbe::Value& v) const;
  // Text typed for field f; empty text is null except for text fields. Raises EDatabaseError
  // when the text is no value of the field's type.
  dbe::Value parse(const dbe::FieldDef& f, const QString& text) const;

  const QLocale& locale() const { return locale_; }
  // False for kinds shown by their name only (memo, picture, blob...).
  static bool hasTextForm(dbe::FieldType t);

 private:
  void compileDateFormat();
  void appendShownDate(const dbe::Date& d, std::string& out) const;
  const std::string& shownTime(int64_t ms) const;

  struct DatePart {
    enum Kind { Day, Day2, Month, Month2, Month3, Month4, Year2, Year4, Text } kind = Text;
    std::string text;
  };
  std::vector<DatePart> dateParts_;
  bool fastDate_ = false;
  std::string monthShort_[13], monthLong_[13];

  QLocale locale_;
  QString dateFormat_, timeFormat_;
  std::string decimalPoint_;
  mutable std::unordered_map<int64_t, std::string> times_;
};

}  // namespace engine
