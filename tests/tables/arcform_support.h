#pragma once
// Helpers for the table-window tests: a frame with an MDI area, fixture copies, and a record of
// every modal box the code under test shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMdiArea>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "tables/Arcunit.h"

namespace arctest {

inline QString fixture(const char* name) {
  return QStringLiteral(TABRIX_SOURCE_DIR "/tests/tables/") + QLatin1String(name);
}

// One field of every record of a table as an independent reader (dbfread) sees it.
inline QStringList readField(const QString& path, const QString& field) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import sys, dbfread\n"
                          "for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):\n"
                          "    print(r[sys.argv[2]])\n"),
           path, field});
  p.waitForFinished(30000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  QStringList lines = out.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

struct Box {
  QString title, text;
};

// A frame window with an MDI area, and fresh copies of the fixtures (the tests edit them).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    frame = new QMainWindow;
    area = new QMdiArea(frame);
    frame->setCentralWidget(area);
    frame->resize(800, 600);
    frame->show();
    platform::clearModalAnswers();
    // Unanswered boxes are recorded and closed with their first button, so no test hangs.
    platform::setModalAnswerer([this](QDialog* d) {
      if (auto* mb = qobject_cast<QMessageBox*>(d)) {
        unexpected.push_back({mb->windowTitle(), mb->text()});
        mb->buttons().value(0)->click();
      } else {
        unexpected.push_back({d->windowTitle(), QString()});
        d->reject();
      }
    });
  }
  void TearDown() override {
    platform::clearModalAnswers();
    delete frame;
  }

  QString copy(const char* name, const QString& as = QString()) {
    const QString target = dir.filePath(as.isEmpty() ? QString::fromLatin1(name) : as);
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(fixture(name), target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
  }

  // What the main window does: create, set directory, table name and caption, InitTable.
  tables::TArcForm* open(const QString& fileName) {
    auto* w = new tables::TArcForm(frame);
    w->Query1->DatabaseName = dir.path() + QLatin1Char('/');
    w->TableName = fileName;
    w->setWindowTitle(fileName);
    w->InitTable();
    return w;
  }

  // Answers the next box by clicking the button with this caption, recording it.
  void answerNext(const QString& caption) {
    platform::pushModalAnswer([this, caption](QDialog* d) {
      auto* mb = qobject_cast<QMessageBox*>(d);
      answered.push_back({d->windowTitle(), mb ? mb->text() : QString()});
      if (!platform::clickButton(d, caption)) d->reject();
    });
  }

  QTemporaryDir dir;
  QMainWindow* frame = nullptr;
  QMdiArea* area = nullptr;
  std::vector<Box> answered;
  std::vector<Box> unexpected;
};

}  // namespace arctest
