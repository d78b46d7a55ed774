#pragma once
// The printed report: one block of lines per record, the count line and the form feed, written
// to a text port in the program's single-byte text (Windows-1252), every line ending CR LF.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace engine {
class TQuery;
}
namespace platform {
class TextPort;
}

namespace tables {

// A field line's start: the name, blanks up to 10 characters when shorter, then " : ".
QByteArray reportFieldPrefix(const QString& fieldName);

// From the query's current record to its end: for each record the fields whose names are in
// `chosen` (without regard to case), in table order, then "***". The query is left at EOF.
void writeReportRecords(platform::TextPort& port, engine::TQuery& query, const QStringList& chosen);

// An empty line, "Trovati <count> records", an empty line.
void writeReportCount(platform::TextPort& port, const QString& countCaption);

// The form feed, then the line end.
void writeReportEnd(platform::TextPort& port);

}  // namespace tables
