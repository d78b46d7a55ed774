// The program as a user drives it: the real main window opens tables through its open dialog,
// the table windows search, sort, print and delete, and every box is answered through the modal
// runner as a person would answer it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <map>
#include <memory>

#include "engine/Query.h"
#include "platform/DBNavigator.h"
#include "platform/Dialogs.h"
#include "platform/TextPort.h"
#include "shell/Unita.h"
#include "tables/Arcunit.h"
#include "tables/Fieldlis.h"
#include "tables/Selprint.h"

using shell::TMainForm;

namespace {

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct Box {
  QString title, text;
};

// Every file under root with its checksum: what a test compares to see that nothing was written.
std::map<QString, QByteArray> checksums(const QString& root) {
  std::map<QString, QByteArray> sums;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    sums[path] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5);
  }
  return sums;
}

bool copyTree(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
    QDir().mkpath(QFileInfo(target).path());
    if (!QFile::copy(path, target)) return false;
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  }
  return true;
}

class Acceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    newForm();

    // A box nobody expected is recorded and closed with its first button, so nothing hangs.
    platform::setModalAnswerer([this](QDialog* d) {
      if (auto* mb = qobject_cast<QMessageBox*>(d)) {
        boxes.push_back({mb->windowTitle(), mb->text()});
        mb->buttons().value(0)->click();
      } else {
        boxes.push_back({d->windowTitle(), QString()});
        d->reject();
      }
    });
  }
  void TearDown() override {
    platform::clearModalAnswers();
    platform::setPortResolver({});
    form.reset();
    settle();
  }

  void newForm() {
    form.reset();
    settle();
    form = std::make_unique<TMainForm>();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    settle();
  }

  // The Open command with this path typed into the dialog.
  tables::TArcForm* openFile(const QString& path) {
    const int before = int(form->tableWindows().size());
    platform::pushModalAnswer([path](QDialog* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(fd, nullptr);
      // The dialog loads a directory in the background: wait until it holds the choice, as a
      // person sees the name before pressing Apri.
      bool held = false;
      for (int attempt = 0; attempt < 3 && !held; ++attempt) {
        fd->selectFile(path);
        held = QTest::qWaitFor([&] { return fd->selectedFiles().value(0) == path; }, 1000);
      }
      EXPECT_TRUE(held) << fd->selectedFiles().value(0).toStdString();
      d->accept();
    });
    form->SpeedOpen->click();
    settle();
    const auto windows = form->tableWindows();
    if (int(windows.size()) == before) return nullptr;
    return windows.last();
  }

  QString copySample(const char* name) {
    const QString target = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(QFile::copy(QStringLiteral(TABRIX_SOURCE_DIR "/samples/") + QLatin1String(name),
                            target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
  }

  std::unique_ptr<TMainForm> form;
  QTemporaryDir dir;
  std::vector<Box> boxes;
};

// Tables written by other programs, damaged ones among them, opened the way a user opens them:
// each one either shows its records or gives a clear error report, a search and a sort on it
// never crash, and not one byte of any file changes.
TEST_F(Acceptance, RealTablesOpenSearchAndSortWithoutWritingAByte) {
  const QString real = QStringLiteral(TABRIX_REAL_FIXTURES);
  if (!QDir(real).exists()) GTEST_SKIP() << "no real fixtures";
  const QString root = dir.filePath(QStringLiteral("real"));
  ASSERT_TRUE(copyTree(real, root));
  const auto before = checksums(root);

  QStringList tablesFound;
  QDirIterator it(root, {QStringLiteral("*.dbf"), QStringLiteral("*.db")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) tablesFound << it.next();
  tablesFound.sort();
  ASSERT_GT(tablesFound.size(), 100);

  int opened = 0, refused = 0;
  for (const QString& path : tablesFound) {
    SCOPED_TRACE(path.toStdString());
    boxes.clear();
    // A fresh program for each table: the open dialog remembers the last choice, and a
    // programmatic choice in a remembered directory does not always take.
    newForm();
    tables::TArcForm* w = openFile(path);
    ASSERT_NE(w, nullptr);
    const QString rel = QDir(root).relativeFilePath(path);
    EXPECT_EQ((w->Query1->DatabaseName + w->TableName).toStdString(), path.toStdString());
    if (!boxes.empty()) {
      ++refused;
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, QStringLiteral("Tabrix"));
      EXPECT_TRUE(boxes[0].text.endsWith(QLatin1Char('.')));
      EXPECT_GT(boxes[0].text.size(), 10);
      printf("REFUSED %s: %s\n", qPrintable(rel), qPrintable(boxes[0].text));
    } else {
      ++opened;
      const QString count = w->FoundedRecsLabel->text();
      EXPECT_EQ(count, QString::number(w->Query1->RecordCount()));
      EXPECT_EQ(w->KeyComboBox->count(), w->Query1->FieldDefs().Count());
      // Sort on every field in turn and search on the first: any refusal is the fixed message.
      for (int i = 0; i < w->OrdComboBox->count(); ++i) {
        w->OrdComboBox->setCurrentIndex(i);
        w->Button1->click();
        settle();
      }
      for (const Box& b : boxes)
        EXPECT_EQ(b.text, QStringLiteral("Tipo di campo errato !")) << b.title.toStdString();
      w->OrdComboBox->setEditText(QString());
      w->Button1->click();
      settle();
      EXPECT_EQ(w->FoundedRecsLabel->text(), count);
    }
    w->close();
    settle();
  }
  printf("opened %d, refused %d\n", opened, refused);
  EXPECT_EQ(checksums(root), before);
}

}  // namespace

namespace {

// The engine's own view of one record of the demo customers, apart from any window.
QString ragsocOf(const QString& dir, const QString& code) {
  engine::TQuery q;
  q.DatabaseName = dir + QLatin1Char('/');
  q.SQL().append(QStringLiteral("SELECT * FROM \"clienti.dbf\" WHERE CODICE = \"%1\"").arg(code));
  q.Open();
  return q.RecordCount() ? q.FieldByName(QStringLiteral("RAGSOC"))->AsString() : QString();
}

// Two windows on one file: what one deletes in bulk, the other cannot bring back by editing its
// stale row; the error reaches the user and the record stays deleted.
TEST_F(Acceptance, EditInASecondWindowOfARecordTheFirstDeletedIsRefused) {
  copySample("clienti.dbf");
  copySample("clienti.dbt");
  const QString path = dir.filePath(QStringLiteral("clienti.dbf"));
  tables::TArcForm* a = openFile(path);
  tables::TArcForm* b = openFile(path);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(ragsocOf(dir.path(), QStringLiteral("C00001")), QStringLiteral("Rossi & Figli S.n.c."));

  a->KeyComboBox->setEditText(QStringLiteral("CITTA"));
  a->Edit1->setText(QStringLiteral("Torino"));
  a->SearchKind->setItemIndex(1);
  a->Button1->click();
  settle();
  ASSERT_EQ(a->FoundedRecsLabel->text(), QStringLiteral("1"));
  platform::pushModalAnswer([](QDialog* d) { platform::clickButton(d, QStringLiteral("&Sì")); });
  a->BtnZap->click();
  settle();
  EXPECT_EQ(a->FoundedRecsLabel->text(), QStringLiteral("0"));
  EXPECT_TRUE(ragsocOf(dir.path(), QStringLiteral("C00001")).isEmpty());
  EXPECT_TRUE(boxes.empty());

  b->Query1->First();
  EXPECT_THROW(
      {
        b->Query1->Edit();
        b->Query1->FieldByName(QStringLiteral("RAGSOC"))->setAsString(QStringLiteral("Risorto"));
        b->Query1->Post();
      },
      std::exception);
  EXPECT_TRUE(ragsocOf(dir.path(), QStringLiteral("C00001")).isEmpty());
  // The other eleven are untouched.
  EXPECT_EQ(ragsocOf(dir.path(), QStringLiteral("C00002")), QStringLiteral("Ferramenta Bianchi"));
}

// The Paradox demo table as a user prints it: a field name with a blank as the key, a sort on a
// date, the port chosen in the port dialog, fields picked in another order than the table's; the
// report holds the table's order, the sorted records and Windows-1252 text, byte for byte.
TEST_F(Acceptance, ParadoxSamplePrintedFromASortedSearch) {
  copySample("FORNITOR.DB");
  copySample("FORNITOR.PX");
  const QString report = dir.filePath(QStringLiteral("lpt2.txt"));
  QStringList asked;
  platform::setPortResolver([&](const QString& name) {
    asked << name;
    return platform::PortTarget{report, true};
  });
  tables::TArcForm* w = openFile(dir.filePath(QStringLiteral("FORNITOR.DB")));
  ASSERT_NE(w, nullptr);
  w->KeyComboBox->setEditText(QStringLiteral("Ragione sociale"));
  w->Edit1->setText(QStringLiteral("C"));
  w->OrdComboBox->setEditText(QStringLiteral("Dal"));
  w->Button1->click();
  settle();
  ASSERT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("2"));

  platform::pushModalAnswer([](QDialog* d) {
    auto* port = qobject_cast<tables::TSelPrintForm*>(d);
    ASSERT_NE(port, nullptr);
    port->RadioPrinters->setItemIndex(1);
    port->BitBtn1->click();
  });
  platform::pushModalAnswer([](QDialog* d) {
    auto* picker = qobject_cast<tables::TFieldListForm*>(d);
    ASSERT_NE(picker, nullptr);
    for (const char* name : {"Attivo", "Dal", "Ragione sociale", "Codice"}) {
      const auto found = picker->FieldListBox->findItems(QString::fromUtf8(name), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << name;
      picker->FieldListBox->setCurrentItem(found.first());
      picker->SnDsBtn->click();
    }
    picker->BitBtn1->click();
  });
  w->StampaBtn->click();
  settle();
  EXPECT_EQ(asked, QStringList({QStringLiteral("LPT2")}));
  EXPECT_TRUE(boxes.empty());

  const QLocale locale;
  const auto date = [&](int y, int m, int d) {
    return platform::toWindows1252(locale.toString(QDate(y, m, d), QLocale::ShortFormat));
  };
  QByteArray expected = "\r\n";
  expected += "Codice     : F001\r\nRagione sociale : Cartiera Lombarda S.p.A.\r\n";
  expected += "Dal        : " + date(1994, 3, 12) + "\r\nAttivo     : S\xEC\r\n***\r\n";
  expected += "Codice     : F004\r\nRagione sociale : Caff\xE8 Moretti\r\n";
  expected += "Dal        : " + date(1996, 1, 15) + "\r\nAttivo     : S\xEC\r\n***\r\n";
  expected += "\r\nTrovati 2 records\r\n\r\n\f\r\n";
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), expected);

  // The window is live again on its first record, with the same statement and count.
  EXPECT_TRUE(w->Query1->Active());
  EXPECT_EQ(w->Query1->RecNo(), 0);
  EXPECT_EQ(w->FoundedRecsLabel->text(), QStringLiteral("2"));
  EXPECT_EQ(w->SqlText, QStringLiteral("SELECT * FROM \"FORNITOR.DB\" WHERE Ragione sociale LIKE "
                                       "\"C%\" ORDER BY Dal"));
}

}  // namespace
