#include "tables/Report.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Query.h"
#include "platform/TextPort.h"

namespace tables {

namespace {

// The UTF-8 text at out[from..] turned in place into the report's bytes, exactly as
// appendWindows1252 makes them from the same text: ASCII as it is, Latin-1 letters (two-byte
// forms) directly, anything else through it. No form gives more bytes than it reads.
void toWindows1252InPlace(std::string& out, size_t from) {
  char* w = out.data() + from;
  const char* r = w;
  const char* end = out.data() + out.size();
  while (r < end) {
    const uint8_t a = uint8_t(*r);
    if (a < 0x80) {
      *w++ = *r++;
      continue;
    }
    const uint8_t b = r + 1 < end ? uint8_t(r[1]) : 0;
    if ((a == 0xC3 && b >= 0x80 && b <= 0xBF) || (a == 0xC2 && b >= 0xA0 && b <= 0xBF)) {
      *w++ = char((a == 0xC3 ? 0xC0 : 0x80) | (b & 0x3F));
      r += 2;
      continue;
    }
    // Up to the next ASCII byte, which never is part of a longer form.
    const char* e = r + 1;
    while (e < end && uint8_t(*e) >= 0x80) ++e;
    QByteArray piece;
    platform::appendWindows1252(piece, QString::fromUtf8(r, qsizetype(e - r)));
    std::memcpy(w, piece.constData(), size_t(piece.size()));
    w += piece.size();
    r = e;
  }
  out.resize(size_t(w - out.data()));
}

}  // namespace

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
    std::string prefix;
  };
  std::vector<Printed> printed;
  engine::TFieldDefs& defs = query.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const QString& name = defs[i].Name;
    if (chosen.contains(name, Qt::CaseInsensitive)) printed.push_back({i, reportFieldPrefix(name).toStdString()});
  }
  // One write per record: a device that stops taking output fails at the record it refuses.
  std::string block;
  block.reserve(1024);
  while (!query.Eof()) {
    block.clear();
    const int row = query.RecNo();
    for (const Printed& p : printed) {
      block += p.prefix;
      const size_t at = block.size();
      query.appendCellUtf8(row, p.index, block);  // the text AsString gives
      toWindows1252InPlace(block, at);
      block += "\r\n";
    }
    block += "***\r\n";
    port.write(QByteArrayView(block.data(), qsizetype(block.size())));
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
