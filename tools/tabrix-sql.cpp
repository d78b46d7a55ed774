// tabrix-sql: runs one statement of the engine's local SQL from the command line.
//
//   tabrix-sql [--count | --export] [--codepage N] DIR STATEMENT
//
// A SELECT prints its result as CSV (RFC 4180: CRLF line ends, fields quoted when they hold a
// comma, a quote or a line break; UTF-8) with a header row of field names. Values are the query
// component's AsString, or with --export its AsExport (the same whatever the locale). --count
// prints only the number of records. --codepage reads every table in code page N for this run
// (a table whose own mark names another page is then read-only). A DELETE prints the number of
// records deleted. Any error prints one line on standard error, in Italian under an Italian
// locale and in English otherwise, and exits with 1.
#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dbengine/EngineSettings.h"
#include "engine/EngineMessages.h"
#include "engine/Query.h"
#include "engine/Settings.h"

namespace {

// Appends field text `v` (UTF-8), quoted when it holds a comma, a quote or a line break.
void csvField(std::string& out, std::string_view v) {
  bool quote = false;
  for (char c : v)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') {
      quote = true;
      break;
    }
  if (!quote) {
    out += v;
    return;
  }
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

int fail(const QString& message) {
  QString line = message;
  line.replace('\r', ' ').replace('\n', ' ');
  std::fprintf(stderr, "tabrix-sql: %s\n", line.toUtf8().constData());
  return 1;
}

bool isDelete(const QString& sql) { return sql.trimmed().startsWith("DELETE", Qt::CaseInsensitive); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  engine::setMessageLanguage(engine::messageLanguageFor(QLocale::system()));
  bool count = false, exportMode = false;
  QStringList args;
  if (const QString bad = engine::loadEngineSettings(); !bad.isEmpty())
    std::fprintf(stderr, "tabrix-sql: warning: %s\n", bad.toUtf8().constData());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--codepage") == 0) {
      bool ok = false;
      const int page = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]).toInt(&ok) : 0;
      if (!ok || page == 0 || !dbe::setCodePageOverride(page))
        return fail(QStringLiteral("--codepage needs the number of a code page this program knows"));
    } else if (std::strcmp(argv[i], "--count") == 0)
      count = true;
    else if (std::strcmp(argv[i], "--export") == 0)
      exportMode = true;
    else
      args << QString::fromLocal8Bit(argv[i]);
  }
  if (args.size() != 2 || (count && exportMode))
    return fail("usage: tabrix-sql [--count | --export] [--codepage N] DIR STATEMENT");

  engine::TQuery q;
  q.DatabaseName = args[0];
  q.SQL().append(args[1]);
  try {
    if (isDelete(args[1])) {
      q.ExecSQL();
      std::printf("%d\n", q.RowsAffected());
      return 0;
    }
    q.Open();
    if (count) {
      std::printf("%d\n", q.RecordCount());
      return 0;
    }
    std::string out;
    const int n = q.FieldCount();
    for (int f = 0; f < n; ++f) {
      if (f) out.push_back(',');
      csvField(out, q.FieldDefs()[f].Name.toUtf8().toStdString());
    }
    out += "\r\n";
    std::string cell;
    for (q.First(); !q.Eof(); q.Next()) {
      for (int f = 0; f < n; ++f) {
        if (f) out.push_back(',');
        cell.clear();
        q.appendCellUtf8(q.RecNo(), f, cell, exportMode);
        csvField(out, cell);
      }
      out += "\r\n";
      if (out.size() > (1 << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) return fail("cannot write the output");
  } catch (const engine::EDatabaseError& e) {
    return fail(e.message());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  return 0;
}
