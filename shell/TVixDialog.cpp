// The search form.
#include "shell/TVixDialog.h"

#include <QKeyEvent>
#include <QLabel>

#include "AboutDialog.h"
#include "DesktopCommands.h"
#include "Help.h"
#include "ResultCommands.h"
#include "engine/DriveSelection.h"
#include "resources/Resources.h"

namespace trovix::shell {
namespace {

// How often, while a search keeps the loop from going idle, the list shows its new rows
// (each showing repaints its scroll bars) and the enablers run.
constexpr qint64 kUpdateIntervalMs = 75;

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Labels give their fields and lists their accessible names.
struct LabelFor {
  std::string_view label;
  std::string_view field;
};
constexpr LabelFor kLabels[] = {{"fileSpecLabel", "fileSpec"},
                                {"searchTextLabel", "searchText"},
                                {"editorLabel", "editor"},
                                {"filesListLabel", "filesList"},
                                {"drivesLabel", "drives"}};

}  // namespace

TVixDialog::TVixDialog(std::unique_ptr<FileSystem> fileSystem, std::size_t listCapacity)
    : fileSystem_(std::move(fileSystem)), window_(*this) {
  setObjectName("searchForm");
  setFont(DialogFont());
  units_ = MeasureBaseUnits(font());
  filesList_ = new qt::QtResultList(this, listCapacity);
  BuildControls();
  fileSpecControl_.emplace(*fileSpec_, kFileSpecBufferSize - 1);
  searchTextControl_.emplace(*searchText_, kSearchTextBufferSize - 1);
  editorControl_.emplace(*editor_);
  drivesControl_.emplace(*drives_);
  sinceUpdate_.start();
  pump_.beforeDispatch = [this] {
    if (sinceUpdate_.elapsed() >= kUpdateIntervalMs) {
      sinceUpdate_.restart();
      filesList_->Publish();
      if (onUpdateCommands) onUpdateCommands();
    }
  };
}

TVixDialog::~TVixDialog() = default;

void TVixDialog::BuildControls() {
  const res::DialogTemplate& t = res::SearchFormTemplate();
  setWindowTitle(FromView(t.caption));
  QWidget* previous = nullptr;
  for (const res::DialogControl& c : t.controls) {
    const QString text = FromView(c.text);
    QWidget* widget = nullptr;
    switch (c.kind) {
      case res::ControlKind::Label:
        widget = new QLabel(text, this);
        break;
      case res::ControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        if (c.id == res::IDC_FILESPEC) fileSpec_ = edit;
        if (c.id == res::IDC_SEARCHTEXT) searchText_ = edit;
        if (c.id == res::IDC_EDITOR) editor_ = edit;
        widget = edit;
        break;
      }
      case res::ControlKind::ListBox:
        if (c.id == res::IDC_FILESLIST) {
          widget = filesList_;
          filesListRect_ = ToPixels(units_, c);
        } else {
          drives_ = new QListWidget(this);
          drives_->setFocusPolicy(Qt::ClickFocus);
          drives_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
          widget = drives_;
        }
        break;
      case res::ControlKind::CheckBox:
        allFixed_ = new QCheckBox(text, this);
        connect(allFixed_, &QCheckBox::clicked, this, [this] { Command(res::IDC_ALLFIXED); });
        widget = allFixed_;
        break;
      case res::ControlKind::PushButton:
      case res::ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(c.kind == res::ControlKind::DefaultPushButton);
        const int id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
        (id == res::IDC_SEARCH ? search_ : stop_) = button;
        widget = button;
        break;
      }
      case res::ControlKind::Icon:
        break;
    }
    if (!widget) continue;
    widget->setObjectName(FromView(c.name));
    QRect place = ToPixels(units_, c);
    // A label's text, or a check box's mark and text, may be drawn wider than the template
    // allowed for: the text keeps its room.
    if (c.kind == res::ControlKind::CheckBox || c.kind == res::ControlKind::Label) {
      place.setWidth(std::max(place.width(), widget->sizeHint().width()));
    }
    widget->setGeometry(place);
    if (c.style & res::StTabStop) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previous) setTabOrder(previous, widget);
      previous = widget;
    } else if (c.kind != res::ControlKind::Label) {
      widget->setFocusPolicy(Qt::ClickFocus);
    }
  }
  for (const LabelFor& pair : kLabels) {
    auto* label = findChild<QLabel*>(FromView(pair.label));
    auto* field = findChild<QWidget*>(FromView(pair.field));
    field->setAccessibleName(label->text());
    label->setBuddy(field);
  }
  filesList_->SetTabStop(8 * units_.x);  // the list box's default stops: 32 dialog units
  connect(filesList_, &qt::QtResultList::doubleClicked, this,
          [this] { Command(res::IDC_FILESLIST); });
}

void TVixDialog::SetupWindow(qt::QtStatusBar& statusBar) {
  statusBar_ = &statusBar;
  engine_.emplace(SearchControls{*fileSpecControl_, *searchTextControl_, *drivesControl_,
                                 *filesList_, statusBar, window_, pump_, *fileSystem_, pathStore_});
  window_.onTimer = [this](unsigned id) { engine_->EvTimer(id); };
  BindResultActions(*this);
  BindDesktopCommands(*this);
  editorControl_->SetText("NOTEPAD.EXE");
  FillDrivesList(*drivesControl_, *fileSystem_);
  SelectCurrentDrive();
  fileSpec_->setFocus();  // the first tab stop
}

void TVixDialog::Command(int id) {
  const Route* route = FindRoute(id);
  if (!route || !engine_) return;
  if (route->handler) {
    (this->*route->handler)();
  } else if (route->idHandler) {
    (this->*route->idHandler)(id);
  }
}

void TVixDialog::EnableCommand(int id, CommandEnabler& enabler) const {
  // A command is available when it has a handler and its enabler, if any, agrees.
  const Route* route = FindRoute(id);
  const bool handled = route && (route->handler || route->idHandler) && engine_;
  enabler.Enable(handled);
  if (handled && route->enabler) (this->*route->enabler)(enabler);
}

bool TVixDialog::CanClose() {
  if (engine_) engine_->ClearFilesList(true);
  return true;
}

void TVixDialog::CloseDuringSearch() {
  CanClose();
  closeRequested_ = true;
  engine_->CmStop();
  window_.DismissAll();
}

void TVixDialog::CmSearch() {
  // A press during a search is ignored by the engine; the clock is the outer search's.
  if (engine_->SearchState != SearchStateValue::Idle || closeRequested_) return;
  searching_ = true;
  pump_.StartClock();
  engine_->CmSearch();
  pump_.StopClock();
  searching_ = false;
  statusBar_->ShowNow();  // the summary and "Ready", without waiting for the slots' clock
  filesList_->Publish();
  if (onUpdateCommands) onUpdateCommands();
  if (closeRequested_ && onCloseReady) onCloseReady();
}

void TVixDialog::CmStop() {
  engine_->CmStop();
}

void TVixDialog::CmAllFixed() {
  ApplyAllFixed(*drivesControl_, *fileSystem_, allFixed_->isChecked());
}

void TVixDialog::SelectCurrentDrive() {
  trovix::SelectCurrentDrive(*drivesControl_, *fileSystem_);
}

void TVixDialog::CmExit() {
  if (onCloseRequest) onCloseRequest();
}

void TVixDialog::CeExit(CommandEnabler& ce) const {
  ce.Enable(engine_->SearchState == SearchStateValue::Idle);
}

namespace {
void Toggle(std::uint16_t& flag) {
  flag = flag == 0 ? 1 : 0;
}
}  // namespace

void TVixDialog::CmSubdirs() {
  Toggle(engine_->SearchSubdirs);
}
void TVixDialog::CeSubdirs(CommandEnabler& ce) const {
  ce.SetCheck(engine_->SearchSubdirs != 0);
}
void TVixDialog::CmIgnoreCase() {
  Toggle(engine_->IgnoreCase);
}
void TVixDialog::CeIgnoreCase(CommandEnabler& ce) const {
  ce.SetCheck(engine_->IgnoreCase != 0);
}
void TVixDialog::CmFoundText() {
  Toggle(engine_->DisplayFoundText);
}
void TVixDialog::CeFoundText(CommandEnabler& ce) const {
  ce.SetCheck(engine_->DisplayFoundText != 0);
}
void TVixDialog::CmClearOnSearch() {
  Toggle(engine_->ClearOnSearch);
}
void TVixDialog::CeClearOnSearch(CommandEnabler& ce) const {
  ce.SetCheck(engine_->ClearOnSearch != 0);
}

void TVixDialog::CmHelp(int id) {
  if (id == res::CM_ABOUT) {
    AboutDialog about(*this);
    window_.RunModal(about);
    return;
  }
  const HelpText help = HelpTopic(id);
  window_.MessageBox(help.body, help.caption, MbIconInformation);
}

void TVixDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F6 && !(event->modifiers() & ~Qt::ShiftModifier)) {
    CycleFocus(!(event->modifiers() & Qt::ShiftModifier));
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Command(stop_->hasFocus() ? res::IDC_STOP : res::IDC_SEARCH);
      return;
    case Qt::Key_Escape:
      // During a search the keys reach the controls alone; the form closes only when idle.
      if (!searching_ && onCloseRequest) onCloseRequest();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// Three stops: the fields (the tab stop that last had the focus there, at first the file
// name), the Files found list, the drives list. The Tab order is not touched.
void TVixDialog::CycleFocus(bool forward) {
  QWidget* focus = focusWidget();
  QWidget* stops[] = {nullptr, filesList_, drives_};
  int at = 0;
  if (focus == filesList_) {
    at = 1;
  } else if (focus == drives_) {
    at = 2;
  } else if (focus && focus->focusPolicy() & Qt::TabFocus) {
    lastField_ = focus;
  }
  stops[0] = lastField_ ? lastField_ : fileSpec_;
  for (int step = 1; step < 3; ++step) {
    QWidget* next = stops[(at + (forward ? step : 3 - step)) % 3];
    if (next->isEnabled() && next->isVisible()) {
      next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return;
    }
  }
}

void TVixDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceFilesList();
}

// The list takes the room the form has beyond the template's, and gives it up when the form
// is smaller, down to what a scroll area needs; everything else keeps its template place.
void TVixDialog::PlaceFilesList() {
  const QRect t =
      ToPixels(units_, 0, 0, res::SearchFormTemplate().width, res::SearchFormTemplate().height);
  const int right = t.width() - filesListRect_.right();
  const int bottom = t.height() - filesListRect_.bottom();
  const QSize least = filesList_->minimumSizeHint();
  filesList_->setGeometry(filesListRect_.left(), filesListRect_.top(),
                          std::max(least.width(), width() - filesListRect_.left() - right),
                          std::max(least.height(), height() - filesListRect_.top() - bottom));
}

}  // namespace trovix::shell
