// The table window's commands: search and sort, column filter, report printing, bulk delete.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <memory>

#include "engine/Query.h"
#include "platform/Dialogs.h"
#include "platform/Screen.h"
#include "platform/TextPort.h"
#include "tables/Arcunit.h"
#include "tables/Fieldlis.h"
#include "tables/Report.h"
#include "tables/SearchStatement.h"
#include "tables/Selprint.h"

namespace tables {

namespace {

// Used both when composeSearch refuses an entry and when the engine rejects the statement, so the
// user sees one wording for both.
const QString kBadEntry = QStringLiteral("Tipo di campo errato !");

void setPointer(platform::TCursor c) {
  if (platform::Screen* s = platform::Screen::instance()) s->setCursor(c);
}

// Database work runs under the hourglass with the bound controls suspended; both are given back
// however the work ends, so an unexpected error does not leave the window frozen.
class Suspended {
 public:
  explicit Suspended(engine::TQuery* q) : q_(q) {
    setPointer(platform::TCursor::crHourGlass);
    q_->DisableControls();
  }
  ~Suspended() { end(); }
  // Clearing q_ first makes a second call harmless, so controls are enabled once for each time
  // they were disabled. Errors are swallowed because this also runs from the destructor, perhaps
  // during unwinding, where a second exception would end the program. The pointer is reset after
  // the catch and so comes back even then.
  void end() {
    if (!q_) return;
    engine::TQuery* q = q_;
    q_ = nullptr;
    try {
      q->EnableControls();
    } catch (...) {
    }
    setPointer(platform::TCursor::crDefault);
  }

 private:
  engine::TQuery* q_;
};

// ChosenFields for the length of one operation.
class ChosenFieldsScope {
 public:
  // ChosenFields is shared with code outside this class and is null again after the scope. It may
  // be read only while a scope is alive.
  ChosenFieldsScope() {
    delete ChosenFields;
    ChosenFields = new QStringList;
  }
  ~ChosenFieldsScope() {
    delete ChosenFields;
    ChosenFields = nullptr;
  }
  // A copy would free the shared list at its own end while the first scope was still using it.
  ChosenFieldsScope(const ChosenFieldsScope&) = delete;
  ChosenFieldsScope& operator=(const ChosenFieldsScope&) = delete;
};

// The caller must hold a ChosenFieldsScope and reads the choice from ChosenFields afterwards. A
// null caption or heading leaves the picker's own text, as printing does.
void runFieldPicker(TArcForm* owner, engine::TQuery* q, const QString* caption,
                    const QString* heading) {
  std::unique_ptr<TFieldListForm> picker(new TFieldListForm(owner));
  if (caption) picker->setWindowTitle(*caption);
  engine::TFieldDefs& defs = q->FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) picker->FieldListBox->addItem(defs[i].Name);
  if (heading) picker->Label2->setText(*heading);
  platform::runModal(picker.get());
}

// Closes first so the text never changes under an open result. The query is left closed; the
// caller opens or executes it.
void setStatement(engine::TQuery* q, const QString& sql) {
  q->Close();
  q->SQL().clear();
  q->SQL().append(sql);
}

}  // namespace

// The qualified name calls the namespace function; without it this member would call itself.
QString TArcForm::ConvertDateKey(const QString& key) { return tables::ConvertDateKey(key); }

void TArcForm::RunSearch() {
  // Item 0 (approximate) makes the fourth entry false, item 1 (exact) makes it true.
  const SearchEntries in{TableName, KeyComboBox->currentText(), Edit1->text(),
                         SearchKind->ItemIndex() != 0, OrdComboBox->currentText()};
  std::vector<SearchField> fields;
  engine::TFieldDefs& defs = Query1->FieldDefs();
  fields.reserve(size_t(defs.Count()));
  for (int i = 0; i < defs.Count(); ++i) fields.push_back({defs[i].Name, defs[i].DataType});

  const SearchStatement s = composeSearch(in, fields);  // a lookup error goes to the report
  // A refusal returns before the query or SqlText is touched, so the result on screen stays as it
  // was.
  switch (s.refusal) {
    case SearchRefusal::KeyWithoutField:
      platform::MessageBeep(platform::MB_ICONQUESTION);
      platform::ErrorBox(QStringLiteral("Nessun campo di ricerca selezionato"));
      return;
    case SearchRefusal::ApproximateNotText:
      platform::MessageBeep(platform::MB_OK_SOUND);
      platform::ErrorBox(
          QStringLiteral("Non è ammessa la ricerca approssimata\rcon questo tipo di campo"));
      return;
    case SearchRefusal::BadEntry:
      platform::MessageBeep(platform::MB_OK_SOUND);
      platform::ShowMessage(kBadEntry);
      return;
    case SearchRefusal::None:
      break;
  }

  // Kept for BtnZapClick, which derives its delete statement from it.
  SqlText = s.sql;
  // Covers both openings below, so the bound controls do not follow the read-only result used for
  // counting.
  Suspended suspended(Query1);
  setStatement(Query1, SqlText);
  try {
    // The count comes from a read-only result; the user sees and edits the live one.
    Query1->RequestLive = false;
    Query1->Open();
    FoundedRecsLabel->setText(QString::number(Query1->RecordCount()));
    Query1->Close();
    Query1->RequestLive = true;
    Query1->Open();
  } catch (const engine::EDBEngineError&) {
    platform::MessageBeep(platform::MB_OK_SOUND);
    // Leaves the query closed and without a statement. The two filter commands test Active() and
    // then do nothing until a later search succeeds.
    Query1->Close();
    Query1->SQL().clear();
    platform::ShowMessage(kBadEntry);
  }
}

void TArcForm::MaskBtnClick() {
  if (!Query1->Active()) return;  // no result: no fields to show or hide
  ChosenFieldsScope chosen;
  const QString caption = QStringLiteral("Seleziona i campi da visualizzare");
  const QString heading = QStringLiteral("Campi da mostrare");
  runFieldPicker(this, Query1, &caption, &heading);
  // Paints at once, clearing the place where the picker stood before the work begins.
  repaint();

  // A local guard object, so the normal pointer returns even if a field lookup throws.
  struct Pointer {
    Pointer() { setPointer(platform::TCursor::crHourGlass); }
    ~Pointer() { setPointer(platform::TCursor::crDefault); }
  } pointer;
  engine::TFieldDefs& defs = Query1->FieldDefs();
  // Everything is hidden first, so an earlier filter leaves no trace. With fields COD, NOME and
  // CITTA and only NOME chosen, three go off and one comes back.
  for (int i = 0; i < defs.Count(); ++i) Query1->FieldByName(defs[i].Name)->setVisible(false);
  for (const QString& name : *ChosenFields) Query1->FieldByName(name)->setVisible(true);
  ChosenFields->clear();
}

// Undoes MaskBtnClick by showing each field of the result; the query itself is not reopened.
void TArcForm::FiltroOffBtnClick() {
  if (!Query1->Active()) return;
  struct Pointer {
    Pointer() { setPointer(platform::TCursor::crHourGlass); }
    ~Pointer() { setPointer(platform::TCursor::crDefault); }
  } pointer;
  engine::TFieldDefs& defs = Query1->FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) Query1->FieldByName(defs[i].Name)->setVisible(true);
}

void TArcForm::StampaBtnClick() {
  QString port;
  {
    std::unique_ptr<TSelPrintForm> dialog(new TSelPrintForm(this));
    platform::runModal(dialog.get());
    port = PrinterPort;  // after the close box: the port chosen last time, or none
  }

  platform::TextPort out(port);  // a port that cannot be opened goes to the error report
  try {
    // The empty line is a probe. If the port does not take it, the command ends before fields are
    // asked for or the query is touched.
    out.writeLine();
  } catch (const platform::EInOutError&) {
    platform::ShowMessage(QStringLiteral("La stampante ") + port +
                          QStringLiteral(" non è attiva !!!"));
    return;
  }

  ChosenFieldsScope chosen;
  runFieldPicker(this, Query1, nullptr, nullptr);
  repaint();

  {
    Suspended suspended(Query1);
    try {
      // RequestLive is changed only while the query is closed, and the next Open works with it.
      // The same order is used to return to the live result.
      Query1->Close();
      Query1->RequestLive = false;
      Query1->Open();
      Query1->First();
      writeReportRecords(out, *Query1, *ChosenFields);
      // The number is the label's text from the last search or InitTable, not a new count.
      writeReportCount(out, FoundedRecsLabel->text());
    } catch (...) {
      // The report ends here; the window is given back live, on its first record.
      try {
        Query1->Close();
        Query1->RequestLive = true;
        Query1->Open();
      } catch (...) {
      }
      // Passes on the original error, so the button's guard reports why printing failed. The inner
      // catch keeps a failure of the reopening from replacing it.
      throw;
    }
    Query1->Close();
    Query1->RequestLive = true;
    Query1->Open();
  }

  // Written after the suspended block, so the window is already live again if the port fails here.
  writeReportEnd(out);
  out.close();
}

void TArcForm::BtnZapClick() {
  if (SearchKind->ItemIndex() == 0) {
    platform::MessageBeep(platform::MB_OK_SOUND);
    platform::ShowMessage(
        QStringLiteral("Questa funzione può essere utilizzata solo\rin modalità di ricerca esatta ."));
    if (QRadioButton* b = SearchKind->button(0))
      b->setFocus(Qt::OtherFocusReason);
    else
      SearchKind->setFocus(Qt::OtherFocusReason);
    return;
  }
  platform::MessageBeep(platform::MB_OK_SOUND);
  if (!platform::WarningYesNo(QStringLiteral(
          "ATTENZIONE !!!\rStai per cancellare tutti i dati selezionati.\rProseguo ?")))
    return;

  // Built from the statement last set by InitTable or RunSearch, not from entries typed since
  // then.
  const QString statement = deleteStatement(SqlText);
  {
    // The inner block ends this suspension before RunSearch starts its own.
    Suspended suspended(Query1);
    setStatement(Query1, statement);
    try {
      Query1->RequestLive = false;
      Query1->Prepare();
      Query1->ExecSQL();
    } catch (const engine::EDBEngineError&) {
      platform::MessageBeep(platform::MB_OK_SOUND);
      Query1->Close();
      Query1->SQL().clear();
      platform::ShowMessage(kBadEntry);
    }
  }
  // Runs after a failed delete too: setStatement has closed the query, so the grid needs a fresh
  // result and the label a fresh count.
  RunSearch();
}

}  // namespace tables
