// Printing from a table window: the port dialog, the probe, the report byte for byte, failures.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform/cups_scheduler.h"
#include "platform/TextPort.h"
#include "search_window.h"
#include "tables/Fieldlis.h"
#include "tables/Selprint.h"

using namespace cmdtest;
using tables::TFieldListForm;
using tables::TSelPrintForm;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

class ReportTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    tables::PrinterPort.clear();
    out = dir.filePath("printer.txt");
    platform::setPortResolver([this](const QString& name) {
      asked << name;
      return platform::PortTarget{out, true};
    });
  }
  // The port dialog: item `index` and "Ok", or the close box for -1.
  void port(int index) {
    dialogs.then([=, this](QDialog* d) {
      auto* p = qobject_cast<TSelPrintForm*>(d);
      ASSERT_TRUE(p);
      selectedAtStart = p->RadioPrinters->ItemIndex();
      dialogLooks = p->windowTitle() + "|" + p->RadioPrinters->title() + "|" + p->BitBtn1->text();
      for (int i = 0; i < p->RadioPrinters->count(); ++i)
        dialogLooks += "|" + p->RadioPrinters->button(i)->text();
      EXPECT_TRUE(p->BitBtn1->isDefault());
      if (index < 0) {
        p->reject();
        return;
      }
      p->RadioPrinters->setItemIndex(index);
      p->BitBtn1->click();
    });
  }
  // The field picker: names moved right in this order, then "Applica" (or the close box).
  void pick(const QStringList& names, bool applica = true) {
    dialogs.then([=, this](QDialog* d) {
      auto* f = qobject_cast<TFieldListForm*>(d);
      ASSERT_TRUE(f);
      pickerCaption = f->windowTitle() + "|" + f->Label2->text();
      for (const QString& n : names) {
        f->FieldListBox->setCurrentItem(f->FieldListBox->findItems(n, Qt::MatchExactly).value(0));
        f->SnDsBtn->click();
      }
      if (applica)
        f->BitBtn1->click();
      else
        f->reject();
    });
  }
  void print() { form->StampaBtn->click(); }

  QString out;
  QStringList asked;
  int selectedAtStart = -2;
  QString dialogLooks;
  QString pickerCaption;
};

const QByteArray kEnd = "\r\nTrovati %1 records\r\n\r\n\f\r\n";
QByteArray ending(int n) { return QByteArray(kEnd).replace("%1", QByteArray::number(n)); }

TEST_F(ReportTest, BytesOfASortedSearch) {
  openClienti();
  setSearch(form, "NOME", "Ros", false, "NOME");
  form->RunSearch();
  port(1);
  // Chosen out of table order; printed in table order.
  pick({"CODICEFISC", "ATTIVO", "ETA", "NOME"});
  print();
  EXPECT_EQ(pickerCaption, "Seleziona i campi di stampa|Campi da stampare");
  EXPECT_EQ(asked, QStringList({"LPT2"}));
  EXPECT_EQ(tables::PrinterPort, "LPT2");
  const QByteArray expected =
      "\r\n"
      "NOME       : Rosa Bruna\r\n"
      "ETA        : 29\r\n"
      "ATTIVO     : No\r\n"
      "CODICEFISC : RSOBRN95T66H501\r\n"
      "***\r\n"
      "NOME       : Rossi Luca\r\n"
      "ETA        : 5\r\n"
      "ATTIVO     : S\xEC\r\n"
      "CODICEFISC : RSSLCU19T25L219\r\n"
      "***\r\n"
      "NOME       : Rossi Mario\r\n"
      "ETA        : 29\r\n"
      "ATTIVO     : S\xEC\r\n"
      "CODICEFISC : RSSMRA95T25H501\r\n"
      "***\r\n" +
      ending(3);
  EXPECT_EQ(readAll(out), expected);
  EXPECT_EQ(dialogs.unscripted, 0);
}

TEST_F(ReportTest, WholeTableWithNullsAndAccents) {
  openClienti();
  port(0);
  pick({"SALDO", "NOME"});
  print();
  QByteArray expected = "\r\n";
  const char* rows[][2] = {{"Rossi Mario", "100.5"}, {"Bianchi Anna", "-20.25"},
                           {"Rossi Luca", "0"},      {"Verdi Citt\xE0", "1234"},
                           {"Dell\"Orto", "7.75"},   {"Rosa Bruna", "99.99"},
                           {"", ""}};
  for (auto& r : rows)
    expected += QByteArray("NOME       : ") + r[0] + "\r\nSALDO      : " + r[1] + "\r\n***\r\n";
  EXPECT_EQ(readAll(out), expected + ending(7));
}

TEST_F(ReportTest, EmptyResultAndNoFieldChosen) {
  openClienti();
  setSearch(form, "NOME", "Nessuno", true);
  form->RunSearch();
  ASSERT_EQ(form->FoundedRecsLabel->text(), "0");
  port(0);
  pick({"NOME"});
  print();
  EXPECT_EQ(readAll(out), "\r\n" + ending(0));

  setSearch(form, "CITTA", "Roma", true);
  form->RunSearch();
  port(0);
  pick({"NOME"}, false);  // the close box: nothing chosen
  print();
  EXPECT_EQ(readAll(out), "\r\n***\r\n***\r\n" + ending(2));
}

TEST_F(ReportTest, PortKeptForTheRunAndDialogStartsAtLpt1) {
  openClienti();
  port(-1);  // never chosen: standard output
  pick({});
  print();
  EXPECT_EQ(selectedAtStart, 0);
  port(2);
  pick({});
  print();
  EXPECT_EQ(selectedAtStart, 0);
  port(-1);  // the close box keeps the last choice
  pick({});
  print();
  EXPECT_EQ(selectedAtStart, 0);
  EXPECT_EQ(asked, QStringList({"", "LPT3", "LPT3"}));
  EXPECT_EQ(dialogLooks, "Seleziona |Stampante|Ok|LPT1|LPT2|LPT3");
  EXPECT_EQ(tables::PrinterPort, "LPT3");
}

TEST_F(ReportTest, AfterPrintingTheResultIsLiveOnItsFirstRecordWithEveryColumn) {
  openClienti();
  setSearch(form, "ETA", "29", true, "NOME");
  form->RunSearch();
  dialogs.then([](QDialog* d) {
    auto* f = qobject_cast<TFieldListForm*>(d);
    f->FieldListBox->setCurrentRow(0);
    f->SnDsBtn->click();
    f->BitBtn1->click();
  });
  form->MaskBtn->click();
  form->Query1->setRecNo(1);
  ASSERT_EQ(gridColumns(form).size(), 1);
  const QString sql = form->SqlText;
  port(0);
  pick({"NOME"});
  print();
  EXPECT_TRUE(form->Query1->Active());
  EXPECT_TRUE(form->Query1->RequestLive);
  EXPECT_TRUE(form->Query1->CanModify());
  EXPECT_EQ(form->Query1->RecNo(), 0);
  EXPECT_EQ(gridColumns(form).size(), 7);
  EXPECT_EQ(form->SqlText, sql);
  EXPECT_EQ(form->FoundedRecsLabel->text(), "2");
  EXPECT_TRUE(restored(form));
}

TEST_F(ReportTest, PrinterThatRefusesTheProbe) {
  if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  platform::setPortResolver([](const QString&) { return platform::PortTarget{"/dev/full", false}; });
  openClienti();
  const WindowState before = state(form);
  port(1);
  print();
  ASSERT_EQ(dialogs.shown.size(), 2u);  // the port dialog and the message: no picker
  EXPECT_EQ(dialogs.shown[1].title, programTitle());
  EXPECT_EQ(dialogs.shown[1].text, "La stampante LPT2 non è attiva !!!");
  EXPECT_EQ(state(form), before);
  EXPECT_EQ(tables::ChosenFields, nullptr);
}

TEST_F(ReportTest, PortThatCannotBeOpenedReachesTheErrorReport) {
  platform::setPortResolver([this](const QString&) {
    return platform::PortTarget{dir.filePath("no/such/device"), false};
  });
  openClienti();
  port(0);
  print();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].title, "Tabrix");
  EXPECT_TRUE(dialogs.shown[1].text.contains("LPT1")) << dialogs.shown[1].text;
  EXPECT_TRUE(dialogs.shown[1].text.endsWith(".")) << dialogs.shown[1].text;
}

// The printer goes away after the probe: the report ends with the error report and the window
// comes back live, on its first record, with the default pointer.
TEST_F(ReportTest, WriteFailingAfterTheProbe) {
  const QString fifo = dir.filePath("lpt");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  platform::setPortResolver([&](const QString&) { return platform::PortTarget{fifo, false}; });
  const int printer = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(printer, 0);
  QByteArray got;
  openClienti();
  form->Query1->setRecNo(3);
  port(0);
  dialogs.then([&](QDialog* d) {
    // The probe line got through; the printer is switched off before the first record.
    char b[2];
    if (::read(printer, b, 2) == 2) got = QByteArray(b, 2);
    ::close(printer);
    auto* f = qobject_cast<TFieldListForm*>(d);
    f->FieldListBox->setCurrentRow(0);
    f->SnDsBtn->click();
    f->BitBtn1->click();
  });
  print();
  EXPECT_EQ(got, QByteArray("\r\n"));
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[2].title, "Tabrix");
  EXPECT_TRUE(form->Query1->Active());
  EXPECT_TRUE(form->Query1->RequestLive);
  EXPECT_EQ(form->Query1->RecNo(), 0);
  EXPECT_EQ(state(form).rows, 7);
  EXPECT_TRUE(restored(form));
  EXPECT_EQ(tables::ChosenFields, nullptr);
}

// The table is damaged by another program while the fields are picked: the engine's message
// reaches the error report in the program's language, naming the file and what is wrong.
TEST_F(ReportTest, TableDamagedBeforeTheReportShowsTheEnginesMessageInItalian) {
  openClienti();
  port(0);
  dialogs.then([&](QDialog* d) {
    QFile f(dir.filePath("CLIENTI.DBF"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("non e' piu' una tabella");
    f.close();
    d->reject();
  });
  print();
  ASSERT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(dialogs.shown[2].title, "Tabrix");
  const QString text = dialogs.shown[2].text;
  EXPECT_TRUE(text.startsWith(dir.filePath("CLIENTI.DBF") + ": file danneggiato: ")) << text.toStdString();
  EXPECT_TRUE(text.contains("(23 byte)")) << text.toStdString();  // the detail is kept
  EXPECT_TRUE(restored(form));
}

// Printing through a queue of a private CUPS scheduler: the report as one job, and a disabled
// queue stopping the print at the probe.
TEST_F(ReportTest, PrintQueueGetsTheReportAndADisabledOneIsNotReady) {
  CupsScheduler cups;
  if (!cups.start({{"ufficio", false, false, true}, {"spento", false, true, true}}))
    GTEST_SKIP() << "no private CUPS scheduler: " << cups.why().toStdString();
  openClienti();
  setSearch(form, "NOME", "Rossi Mario", true);
  form->RunSearch();

  platform::setPortResolver([](const QString&) { return platform::parsePortEntry("queue:spento"); });
  port(0);
  print();
  ASSERT_EQ(dialogs.shown.size(), 2u);  // the port dialog and the message: no picker
  EXPECT_EQ(dialogs.shown[1].text, "La stampante LPT1 non è attiva !!!");

  platform::setPortResolver([](const QString&) { return platform::parsePortEntry("queue:"); });
  port(0);
  pick({"NOME"});
  print();
  const QByteArray expected = "\r\nNOME       : Rossi Mario\r\n***\r\n" + ending(1);
  EXPECT_EQ(cups.waitForSpooled("ufficio", expected.size()), expected);
  EXPECT_EQ(cups.lastJobFormat("spento"), "");
}

}  // namespace
