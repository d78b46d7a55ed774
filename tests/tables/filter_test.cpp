// The column filter: the picker's choice shown in table order, lost at the next re-open.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "search_window.h"
#include "tables/Fieldlis.h"

using namespace cmdtest;
using tables::TFieldListForm;

namespace {

const QStringList kAll = {"NOME", "CITTA", "NATO", "ETA", "SALDO", "ATTIVO", "CODICEFISC"};

class FilterTest : public WindowTest {
 protected:
  // Answers the picker by moving `names` to the right, in that order, then "Applica" (or the
  // close box); records what the picker offered.
  void pick(const QStringList& names, bool applica = true) {
    dialogs.then([=, this](QDialog* d) {
      auto* f = qobject_cast<TFieldListForm*>(d);
      ASSERT_TRUE(f);
      caption = f->windowTitle();
      heading = f->Label2->text();
      offered.clear();
      for (int i = 0; i < f->FieldListBox->count(); ++i) offered << f->FieldListBox->item(i)->text();
      rightAtStart = f->PrintListBox->count();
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
  QString caption, heading;
  QStringList offered;
  int rightAtStart = -1;
};

TEST_F(FilterTest, ShowsTheChosenFieldsInTableOrder) {
  openClienti();
  form->Query1->setRecNo(2);
  pick({"CITTA", "NOME"});
  form->MaskBtn->click();
  EXPECT_EQ(caption, "Seleziona i campi da visualizzare");
  EXPECT_EQ(heading, "Campi da mostrare");
  EXPECT_EQ(offered, kAll);
  EXPECT_EQ(gridColumns(form), QStringList({"NOME", "CITTA"}));
  EXPECT_EQ(form->FoundedRecsLabel->text(), "7");
  EXPECT_EQ(form->Query1->RecNo(), 2);
  EXPECT_EQ(tables::ChosenFields, nullptr);
  EXPECT_TRUE(restored(form));

  // A second filter offers every field again and starts with an empty right list.
  pick({"ETA"});
  form->MaskBtn->click();
  EXPECT_EQ(offered, kAll);
  EXPECT_EQ(rightAtStart, 0);
  EXPECT_EQ(gridColumns(form), QStringList({"ETA"}));

  form->FiltroOffBtn->click();
  EXPECT_EQ(gridColumns(form), kAll);
  form->FiltroOffBtn->click();  // without a filter: nothing changes
  EXPECT_EQ(gridColumns(form), kAll);
  EXPECT_TRUE(restored(form));
  EXPECT_EQ(dialogs.unscripted, 0);
}

TEST_F(FilterTest, NothingChosenHidesEveryColumn) {
  openClienti();
  for (bool applica : {true, false}) {
    pick(applica ? QStringList() : QStringList({"NOME"}), applica);
    form->MaskBtn->click();
    EXPECT_TRUE(gridColumns(form).isEmpty()) << applica;
    EXPECT_EQ(form->FoundedRecsLabel->text(), "7");
    EXPECT_EQ(form->Query1->RecordCount(), 7);
  }
}

TEST_F(FilterTest, ASearchShowsEveryColumnAgain) {
  openClienti();
  pick({"NOME"});
  form->MaskBtn->click();
  ASSERT_EQ(gridColumns(form), QStringList({"NOME"}));
  setSearch(form, "CITTA", "Roma", true);
  form->RunSearch();
  EXPECT_EQ(gridColumns(form), kAll);
}

TEST_F(FilterTest, WithoutAnOpenResultBothDoNothing) {
  openClienti();
  form->TableName = "SPARITA.DBF";
  form->RunSearch();  // the engine refuses: the result stays closed
  ASSERT_FALSE(form->Query1->Active());
  dialogs.shown.clear();
  form->MaskBtn->click();
  form->FiltroOffBtn->click();
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(form->Query1->Active());
  EXPECT_TRUE(restored(form));
}

}  // namespace
