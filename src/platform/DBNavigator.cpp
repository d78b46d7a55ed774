/*
 * Draws a row of ten buttons that move, edit and refresh the query of a data source. Clicks go
 * through BtnClick() to the query, and the query's signals come back to updateButtons(), which
 * enables just the buttons that make sense in the present state. bind() joins the two and must run
 * again whenever the source or its query is replaced. A button's index, its TNavigateBtn value and
 * its place in the name tables are the same number.
 */
#include "platform/DBNavigator.h"

#include <QFile>

#include "engine/Query.h"
#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Dialogs.h"

namespace platform {

namespace {
// The order must follow TNavigateBtn, because the constructor casts the table index to that type.
const char* const kGlyphs[TDBNavigator::ButtonCount] = {
    "nav_first.xpm", "nav_prior.xpm", "nav_next.xpm",   "nav_last.xpm",   "nav_insert.xpm",
    "nav_delete.xpm", "nav_edit.xpm", "nav_post.xpm",   "nav_cancel.xpm", "nav_refresh.xpm"};
const char* const kNames[TDBNavigator::ButtonCount] = {
    "nbFirst", "nbPrior", "nbNext", "nbLast", "nbInsert",
    "nbDelete", "nbEdit", "nbPost", "nbCancel", "nbRefresh"};
using engine::TDataSetState;
}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
  // The navigator is one stop in the keyboard order; its buttons take no focus.
  setFocusPolicy(Qt::TabFocus);
  for (int i = 0; i < ButtonCount; ++i) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(kNames[i]));
    b->setAutoRaise(true);  // flat
    b->setFocusPolicy(Qt::NoFocus);
    const QString path = QStringLiteral(":/") + QLatin1String(kGlyphs[i]);
    // A missing picture leaves the button without an icon, but it still works.
    if (QFile::exists(path)) b->setIcon(QIcon(path));
    b->setIconSize(QSize(16, 16));
    connect(b, &QToolButton::clicked, this,
            [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); });
    buttons_[size_t(i)] = b;
  }
  updateButtons();
}

TDBNavigator::~TDBNavigator() = default;

// Hints go by button order. A shorter list leaves the remaining buttons as they are, and extra
// entries are ignored.
void TDBNavigator::setHints(const QStringList& hints) {
  for (int i = 0; i < ButtonCount && i < hints.size(); ++i) setHint(buttons_[size_t(i)], hints[i]);
}

void TDBNavigator::resizeEvent(QResizeEvent*) {
  // The width is shared out evenly; the spare pixels go to the first buttons.
  const int w = width(), n = ButtonCount;
  int x = 0;
  for (int i = 0; i < n; ++i) {
    // With a width of 163, each button gets 16 pixels and the first 3 get one more, so the row
    // fills the width exactly.
    const int bw = w / n + (i < w % n ? 1 : 0);
    buttons_[size_t(i)]->setGeometry(x, 0, bw, height());
    x += bw;
  }
}

engine::TQuery* TDBNavigator::query() const { return source_ ? source_->DataSet() : nullptr; }

void TDBNavigator::setDataSource(TDataSource* ds) {
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = ds;
  if (source_) connect(source_, &TDataSource::dataSetReplaced, this, &TDBNavigator::bind);
  bind();
}

// Safe to repeat: links to the former query are cut before new ones are made, so no signal is
// handled twice.
void TDBNavigator::bind() {
  for (auto& c : links_) disconnect(c);
  links_.clear();
  if (engine::TQuery* q = query()) {
    // One loop needs signals of a single type; the two below are connected apart from it.
    for (auto sig : {&engine::TQuery::dataSetChanged, &engine::TQuery::stateChanged,
                     &engine::TQuery::layoutChanged})
      links_ << connect(q, sig, this, &TDBNavigator::updateButtons);
    links_ << connect(q, &engine::TQuery::currentChanged, this, &TDBNavigator::updateButtons);
    links_ << connect(q, &engine::TQuery::recordChanged, this, &TDBNavigator::updateButtons);
  }
  updateButtons();
}

void TDBNavigator::updateButtons() {
  engine::TQuery* q = query();
  if (q && q->ControlsDisabled()) return;  // suspended: resumes with dataSetChanged
  // A missing or closed query counts as empty and at both ends, so all buttons go off, and the
  // tests below do not touch a null pointer.
  const bool active = q && q->Active();
  const bool editing = active && (q->State() == TDataSetState::dsEdit ||
                                  q->State() == TDataSetState::dsInsert);
  const bool canModify = active && q->CanModify();
  const bool empty = !active || q->IsEmpty();
  const bool bof = !active || q->Bof();
  const bool eof = !active || q->Eof();
  auto set = [&](TNavigateBtn b, bool on) { buttons_[size_t(b)]->setEnabled(on); };
  set(nbFirst, active && !bof);
  set(nbPrior, active && !bof);
  set(nbNext, active && !eof);
  set(nbLast, active && !eof);
  set(nbInsert, canModify && q->CanInsert());
  set(nbDelete, canModify && q->CanDelete() && !empty && !editing);
  set(nbEdit, canModify && !empty && !editing);
  set(nbPost, canModify && editing);
  set(nbCancel, canModify && editing);
  set(nbRefresh, active && !editing);
}

// Does nothing for a disabled button, so a direct call obeys the same rules as a click.
void TDBNavigator::BtnClick(TNavigateBtn b) {
  engine::TQuery* q = query();
  if (!q || !buttons_[size_t(b)]->isEnabled()) return;
  // One guard covers the post and the move: if Post() throws, the switch is not reached and the
  // query stays on the edited record.
  Application::guard([&] {
    const bool editing =
        q->State() == TDataSetState::dsEdit || q->State() == TDataSetState::dsInsert;
    // Moving away from an edited record posts it first.
    if (editing && b <= nbLast) q->Post();
    switch (b) {
      case nbFirst: q->First(); break;
      case nbPrior: q->Prior(); break;
      case nbNext: q->Next(); break;
      case nbLast: q->Last(); break;
      case nbInsert: q->Insert(); break;
      case nbDelete:
        if (ConfirmOkCancel(DeleteRecordQuestion)) q->Delete();
        break;
      case nbEdit: q->Edit(); break;
      case nbPost: q->Post(); break;
      case nbCancel: q->Cancel(); break;
      case nbRefresh: q->Refresh(); break;
    }
  });
  // Runs after a failure or a declined question too, so the buttons match the state the query
  // ended in.
  updateButtons();
}

}  // namespace platform
