// The field picker alone: moves, the message without a selection, "Applica", activation.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "search_dialogs.h"
#include "tables/Fieldlis.h"

using tables::ChosenFields;
using tables::TFieldListForm;

namespace {

QStringList items(QListWidget* l) {
  QStringList s;
  for (int i = 0; i < l->count(); ++i) s << l->item(i)->text();
  return s;
}

void select(QListWidget* l, const QString& name) {
  const auto found = l->findItems(name, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << name;
  l->setCurrentItem(found.first());
}

void doubleClick(QListWidget* l, const QString& name) {
  const auto found = l->findItems(name, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << name;
  // As a user does it: the first click chooses the item, the second makes the double-click.
  const QPoint at = l->visualItemRect(found.first()).center();
  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
}

class FieldlisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChosenFields = new QStringList;
    form = new TFieldListForm(nullptr);
    form->FieldListBox->addItems({"A", "B", "C", "D"});
  }
  void TearDown() override {
    delete form;
    delete ChosenFields;
    ChosenFields = nullptr;
  }
  // Runs the picker modally; `user` acts inside the modal loop.
  void run(std::function<void(TFieldListForm*)> user) {
    dialogs.then([this, user](QDialog*) { user(form); });
    platform::runModal(form);
  }
  cmdtest::Dialogs dialogs;
  TFieldListForm* form = nullptr;
};

TEST_F(FieldlisTest, Layout) {
  EXPECT_EQ(form->windowTitle(), "Seleziona i campi di stampa");
  EXPECT_EQ(form->Label1->text(), "Lista dei Campi");
  EXPECT_EQ(form->Label2->text(), "Campi da stampare");
  EXPECT_EQ(form->BitBtn1->text(), "Applica");
  EXPECT_TRUE(form->BitBtn1->isDefault());
  EXPECT_EQ(form->SnDsBtn->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->DsSnBtn->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(form->SnDsBtn->icon().isNull());
  EXPECT_FALSE(form->DsSnBtn->icon().isNull());
  EXPECT_EQ(form->FieldListBox->geometry(), QRect(20, 36, 153, 193));
  EXPECT_EQ(form->PrintListBox->geometry(), QRect(236, 36, 149, 193));
}

TEST_F(FieldlisTest, MovesInOrderAndApplicaCopiesTheRightList) {
  run([](TFieldListForm* f) {
    select(f->FieldListBox, "C");
    f->SnDsBtn->click();
    select(f->FieldListBox, "A");
    f->SnDsBtn->click();
    doubleClick(f->FieldListBox, "B");
    // Right and back: B lands at the end of the left list.
    select(f->PrintListBox, "B");
    f->DsSnBtn->click();
    doubleClick(f->FieldListBox, "D");
    doubleClick(f->PrintListBox, "D");
    select(f->FieldListBox, "B");
    f->SnDsBtn->click();
    EXPECT_EQ(items(f->FieldListBox), QStringList({"D"}));
    EXPECT_EQ(items(f->PrintListBox), QStringList({"C", "A", "B"}));
    EXPECT_TRUE(f->FieldListBox->selectedItems().isEmpty());
    f->BitBtn1->click();
  });
  EXPECT_EQ(*ChosenFields, QStringList({"C", "A", "B"}));
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_TRUE(dialogs.unscripted == 0);
}

TEST_F(FieldlisTest, MoveWithoutSelectionSaysSoAndChangesNothing) {
  run([this](TFieldListForm* f) {
    f->SnDsBtn->click();        // nothing chosen yet
    select(f->FieldListBox, "B");
    f->SnDsBtn->click();
    f->SnDsBtn->click();        // the same button again, without a new choice
    f->DsSnBtn->click();        // right list has B but none selected
    f->PrintListBox->clear();
    f->PrintListBox->addItem("B");
    QTest::mouseDClick(f->PrintListBox->viewport(), Qt::LeftButton, {}, {5, 150});  // empty area
    f->FieldListBox->clear();
    QTest::mouseDClick(f->FieldListBox->viewport(), Qt::LeftButton, {}, {5, 5});  // empty list
    EXPECT_EQ(items(f->PrintListBox), QStringList({"B"}));
    f->close();
  });
  ASSERT_EQ(dialogs.shown.size(), 6u);  // the picker, then five boxes
  for (size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(dialogs.shown[i].text, "Nessun campo selezionato") << i;
    EXPECT_EQ(dialogs.shown[i].title, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  }
  EXPECT_TRUE(platform::soundLog().empty());
}

TEST_F(FieldlisTest, ChosenFieldsEmptiedOnActivationAndLeftEmptyByTheCloseBox) {
  run([](TFieldListForm* f) {
    ChosenFields->append("X");
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(f, &activate);  // the user comes back from another window
    EXPECT_TRUE(ChosenFields->isEmpty());
    select(f->FieldListBox, "A");
    f->SnDsBtn->click();
    f->reject();  // the close box
  });
  EXPECT_TRUE(ChosenFields->isEmpty());
}

TEST_F(FieldlisTest, ApplicaWithEmptyRightListLeavesChosenFieldsEmpty) {
  run([](TFieldListForm* f) {
    ChosenFields->clear();
    f->FieldListBox->setFocus();
    QTest::keyClick(f->FieldListBox, Qt::Key_Return);  // Enter presses the default button
    if (f->isVisible()) {
      ADD_FAILURE() << "Enter did not press Applica";
      f->reject();
    }
  });
  EXPECT_TRUE(ChosenFields->isEmpty());
  EXPECT_EQ(form->result(), QDialog::Accepted);
}

}  // namespace
