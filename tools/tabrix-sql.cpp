// tabrix-sql: runs one statement of the engine's local SQL from the command line.
//
//   tabrix-sql [--count | --export [--bad-values=empty]] [--codepage N] DIR STATEMENT
//   tabrix-sql --check DIR TABLE
//   tabrix-sql --reindex DIR TABLE
//   tabrix-sql --help
//
// A SELECT prints its result as CSV (RFC 4180: CRLF line ends, fields quoted when they hold a
// comma, a quote or a line break; UTF-8) with a header row of field names. Values are the query
// component's AsString, or with --export its AsExport (the same whatever the locale). --count
// prints only the number of records. A DELETE, INSERT or UPDATE prints the number of records
// it deleted, added or changed. Any error, a failed write of the output included, prints one
// line on standard error and exits with 1.
//
// An export stops at the first value it cannot read (exit 1), unless --bad-values=empty: then
// such a value is written empty and named on standard error (record number in its table,
// 1-based; field; reason), the first kMaxReported of them one a line, then how many more; the
// exit code is 2 when any value was written empty.
//
// --check reads a dBASE-family table, its memo file and every index file whole and prints one
// line per problem found (exit 1 when there is one). --reindex builds every index of the table
// again from its records, as one change, so that programs that seek through them find every
// record again.
//
// --codepage reads every table in code page N for this run (a table whose own mark names
// another page is then read-only). Errors are in Italian under an Italian locale and in
// English otherwise.
#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "dbengine/EngineSettings.h"
#include "dbengine/Error.h"
#include "dbengine/Table.h"
#include "dbengine/dbase/DbfTable.h"
#include "dbengine/io/Path.h"
#include "engine/EngineMessages.h"
#include "engine/Query.h"
#include "engine/Settings.h"

namespace {

constexpr int kMaxReported = 20;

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

void errorLine(const QString& message) {
  QString line = message;
  line.replace('\r', ' ').replace('\n', ' ');
  std::fprintf(stderr, "tabrix-sql: %s\n", line.toUtf8().constData());
}

int fail(const QString& message) {
  errorLine(message);
  return 1;
}

// Standard output with every write checked: a full disk or a closed device must not pass for
// a complete result.
struct OutputError {
  int err;
};

void put(std::string_view s) {
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) throw OutputError{errno};
}

void finishOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw OutputError{errno};
  if (std::fclose(stdout) != 0) throw OutputError{errno};
}

bool isWrite(const QString& sql) {
  const QString s = sql.trimmed();
  for (const char* verb : {"DELETE", "INSERT", "UPDATE"})
    if (s.startsWith(verb, Qt::CaseInsensitive)) return true;
  return false;
}

const char kUsage[] =
    "usage: tabrix-sql [--count | --export [--bad-values=empty]] [--codepage N] DIR STATEMENT\n"
    "       tabrix-sql [--codepage N] --check | --reindex DIR TABLE";

// The table file TABLE names in DIR, whatever its letter case; ".dbf" may be left out.
std::string tableFile(const QString& dir, const QString& table) {
  const std::string d = dir.toLocal8Bit().toStdString(), t = table.toLocal8Bit().toStdString();
  if (t.find('/') != std::string::npos)
    throw dbe::DbError("the table is named by its file name in DIR, without a folder: " + t);
  std::string found = dbe::io::findFileNoCase(d, t);
  if (found.empty() && dbe::io::extension(t).empty()) found = dbe::io::findFileNoCase(d, t + ".dbf");
  if (found.empty()) throw dbe::DbError(dbe::Msg::FileNotFound, {dbe::io::join(d, t)});
  if (!dbe::io::equalNoCase(dbe::io::extension(found), ".dbf"))
    throw dbe::DbError(found + ": only dBASE-family tables (.dbf) have index files to check");
  return found;
}

int checkOrReindex(bool reindex, const QString& dir, const QString& table) {
  try {
    const std::string path = tableFile(dir, table);
    if (reindex) {
      dbe::dbf::reindexDbf(path);
      finishOutput();
      return 0;
    }
    const std::vector<std::string> problems = dbe::dbf::checkDbf(path);
    std::string out;
    for (const std::string& problem : problems) {
      std::string line = engine::engineText(problem).toStdString();
      for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
      out += line + "\n";
    }
    put(out);
    finishOutput();
    return problems.empty() ? 0 : 1;
  } catch (const OutputError& e) {
    return fail(QString("cannot write the output: ") + std::strerror(e.err ? e.err : EIO));
  } catch (const dbe::DbError& e) {
    return fail(engine::engineMessage(e));
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
}

const char kHelp[] =
    "usage: tabrix-sql [--count | --export [--bad-values=empty]] [--codepage N] DIR STATEMENT\n"
    "       tabrix-sql [--codepage N] --check | --reindex DIR TABLE\n"
    "Runs one statement on the tables in DIR, or checks or rebuilds a table's indexes.\n"
    "\n"
    "  SELECT * FROM \"file\" [WHERE condition] [ORDER BY field [DESC], ...]\n"
    "                      prints the records as CSV with a header row\n"
    "  DELETE FROM \"file\" [WHERE condition]\n"
    "  INSERT INTO \"file\" (field, ...) VALUES (value, ...)\n"
    "  UPDATE \"file\" SET field = value, ... [WHERE condition]\n"
    "                      print how many records were deleted, added or changed\n"
    "\n"
    "  --count             print only the number of records the SELECT finds\n"
    "  --export            values as scripts want them: ISO dates and times, '.' decimals,\n"
    "                      T/F, whole memos\n"
    "  --bad-values=empty  with --export: write a value that cannot be read as empty and name\n"
    "                      it on standard error (record number in its table, field, reason;\n"
    "                      the first 20 one a line, then how many more)\n"
    "  --bad-values=error  with --export: stop at the first such value (the default)\n"
    "  --check DIR TABLE   read the dBASE table TABLE (.dbf), its memo file and every index\n"
    "                      file whole; print one line per problem found\n"
    "  --reindex DIR TABLE build every index file of TABLE again from its records, as one\n"
    "                      change (for indexes other programs left out of date)\n"
    "  --codepage N        read every dBASE table in code page N for this run (a table whose\n"
    "                      own mark names another page is then read-only)\n"
    "\n"
    "Exit status: 0 done; 1 error (one line on standard error, also when the output cannot\n"
    "be written), or --check found a problem; 2 the export wrote values it could not read as\n"
    "empty.\n";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Tables kept open after the statement are closed at exit, so their kept journals go too.
  struct CloseKept {
    ~CloseKept() { dbe::trimKeptTables(true); }
  } closeKept;
  engine::setMessageLanguage(engine::messageLanguageFor(QLocale::system()));
  bool count = false, exportMode = false, emptyBadValues = false, badValuesGiven = false;
  bool check = false, reindex = false;
  QStringList args;
  if (const QString bad = engine::loadEngineSettings(); !bad.isEmpty())
    std::fprintf(stderr, "tabrix-sql: warning: %s\n", bad.toUtf8().constData());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      try {
        put(kHelp);
        finishOutput();
      } catch (const OutputError& e) {
        return fail(QString("cannot write the output: ") + std::strerror(e.err ? e.err : EIO));
      }
      return 0;
    } else if (std::strcmp(argv[i], "--codepage") == 0) {
      bool ok = false;
      const int page = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]).toInt(&ok) : 0;
      if (!ok || page == 0 || !dbe::setCodePageOverride(page))
        return fail(QStringLiteral("--codepage needs the number of a code page this program knows"));
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--reindex") == 0) {
      reindex = true;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      count = true;
    } else if (std::strcmp(argv[i], "--export") == 0) {
      exportMode = true;
    } else if (std::strncmp(argv[i], "--bad-values=", 13) == 0) {
      const char* how = argv[i] + 13;
      if (std::strcmp(how, "empty") != 0 && std::strcmp(how, "error") != 0)
        return fail(QString("--bad-values takes \"empty\" or \"error\", not \"%1\"").arg(QString::fromLocal8Bit(how)));
      emptyBadValues = std::strcmp(how, "empty") == 0;
      badValuesGiven = true;
    } else {
      args << QString::fromLocal8Bit(argv[i]);
    }
  }
  if (args.size() != 2 || (count && exportMode)) return fail(kUsage);
  if (check || reindex) {
    if (check && reindex) return fail("--check and --reindex are two runs; " + QString(kUsage));
    if (count || exportMode || badValuesGiven) return fail(kUsage);
    return checkOrReindex(reindex, args[0], args[1]);
  }
  // The shown form has no unreadable values to skip (they show empty); --count reads no values.
  if (badValuesGiven && !exportMode && !count) return fail("--bad-values goes with --export; " + QString(kUsage));

  engine::TQuery q;
  q.DatabaseName = args[0];
  q.SQL().append(args[1]);
  int emptied = 0;
  try {
    if (isWrite(args[1])) {
      q.ExecSQL();
      put(std::to_string(q.RowsAffected()) + "\n");
      finishOutput();
      return 0;
    }
    q.Open();
    if (count) {
      put(std::to_string(q.RecordCount()) + "\n");
      finishOutput();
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
        try {
          q.appendCellUtf8(q.RecNo(), f, cell, exportMode);
        } catch (const engine::EDBEngineError& e) {
          if (!emptyBadValues) throw;
          cell.clear();
          if (++emptied <= kMaxReported)
            errorLine(QString("record %1, field \"%2\": %3")
                          .arg(q.RecordNumber(q.RecNo()))
                          .arg(q.FieldDefs()[f].Name, e.message()));
        }
        csvField(out, cell);
      }
      out += "\r\n";
      if (out.size() > (1 << 16)) {
        put(out);
        out.clear();
      }
    }
    put(out);
    finishOutput();
  } catch (const OutputError& e) {
    return fail(QString("cannot write the output: ") + std::strerror(e.err ? e.err : EIO));
  } catch (const engine::EDatabaseError& e) {
    return fail(e.message());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  if (emptied > kMaxReported)
    errorLine(QString("%1 more values could not be read and were written empty").arg(emptied - kMaxReported));
  return emptied ? 2 : 0;
}
