#include "tables/Report.h"

#include <vector>

#include "engine/Query.h"
#include "platform/TextPort.h"

namespace tables {

QByteArray reportFieldPrefix(const QString& fieldName) {
  QString s = fieldName;
  if (s.size() < 10) s += QString(10 - s.size(), QLatin1Char(' '));
  s += QStringLiteral(" : ");
  return platform::toWindows1252(s);
}

void writeReportRecords(platform::TextPort& port, engine::TQuery& query, const QStringList& chosen) {
  // The definitions do not change during the walk: pick the printed ones once.
  struct Printed {
    int index;
    QByteArray prefix;
  };
  std::vector<Printed> printed;
  engine::TFieldDefs& defs = query.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const QString& name = defs[i].Name;
    if (chosen.contains(name, Qt::CaseInsensitive)) printed.push_back({i, reportFieldPrefix(name)});
  }
  // One write per record: a device that stops taking output fails at the record it refuses.
  QByteArray block;
  block.reserve(1024);
  while (!query.Eof()) {
    block.resize(0);
    for (const Printed& p : printed) {
      block.append(p.prefix);
      platform::appendWindows1252(block, query.Fields(p.index)->AsString());
      block.append("\r\n", 2);
    }
    block.append("***\r\n", 5);
    port.write(QByteArrayView(block));
    query.Next();
  }
}

void writeReportCount(platform::TextPort& port, const QString& countCaption) {
  port.writeLine();
  port.writeLine(QStringLiteral("Trovati ") + countCaption + QStringLiteral(" records"));
  port.writeLine();
}

void writeReportEnd(platform::TextPort& port) { port.write(QByteArrayView("\f\r\n", 3)); }

}  // namespace tables
