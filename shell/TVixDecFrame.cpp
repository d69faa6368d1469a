// The main frame.
#include "shell/TVixDecFrame.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMoveEvent>
#include <QProxyStyle>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "resources/Resources.h"

// The pictures live in a static library, so they are registered by hand.
static void InitPictures() {
  Q_INIT_RESOURCE(resources);
}

namespace trovix::shell {
namespace {

constexpr int kLeft = 10, kTop = 10, kWidth = 482, kHeight = 450;
constexpr qint64 kFitWithinMs = 3000;

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Availability is decided in two steps (the command has a handler, then its enabler agrees);
// the action takes the outcome once, so an unchanged command notifies nobody and repaints no
// button.
class ActionEnabler final : public CommandEnabler {
 public:
  explicit ActionEnabler(QAction& action) : action_(action), enabled_(action.isEnabled()) {}
  ~ActionEnabler() override { action_.setEnabled(enabled_); }
  void Enable(bool enable) override { enabled_ = enable; }
  void SetCheck(int check) override {
    action_.setCheckable(true);
    action_.setChecked(check != 0);
  }

 private:
  QAction& action_;
  bool enabled_;
};

// Menu items that are unavailable can still be highlighted, so that they show their hints and
// a menu opened from the keyboard starts on its first item, whatever its availability.
class MenuStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// The Files found list's context menu: the selected-file commands and Copy of the menu bar,
// then its own two.
constexpr int kContextMenu[] = {res::CM_OPEN, res::CM_PROCESS, res::CM_COMMAND, res::CM_COPY, 0,
                                CM_COPYPATH,  CM_OPENFOLDER};

// Screen readers take the frame for the program's window (a plain widget reads as a pane).
QAccessibleInterface* FrameAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("trovix::shell::TVixDecFrame") && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

TVixDecFrame::TVixDecFrame(const QString& title, TVixDialog& client)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      client_(client),
      menuBar_(new QMenuBar(this)),
      toolBar_(new QToolBar(this)),
      statusBar_(new qt::QtStatusBar(this)) {
  InitPictures();
  static const bool accessible = (QAccessible::installFactory(FrameAccessible), true);
  (void)accessible;
  setObjectName("frame");
  setWindowTitle(title);
  // The rectangle is the whole window's, frame included: placed by its outer corner, which
  // the window manager is told to keep where it is (north-west gravity, set as the window is
  // first shown), and the client made smaller by the frame's extents once the window
  // manager has told them (FitFrame).
  setGeometry(kLeft, kTop, kWidth, kHeight);
  setWindowIcon(QIcon(FromView(res::PicturePath(res::IDI_MAIN))));
  statusBar_->setObjectName("statusBar");
  statusBar_->setAccessibleName("Status bar");
  statusBar_->setFont(client.font());
  menuBar_->setObjectName("menuBar");
  toolBar_->setObjectName("toolBar");

  // Every command has one action, shared by its menu item and its button.
  for (const Route& route : RoutingTable()) {
    if (route.id >= res::IDC_ALLFIXED) continue;  // the form's own controls
    auto* action = new QAction(this);
    action->setData(route.id);
    action->setEnabled(false);  // the first idle moment decides
    action->setToolTip(FromView(route.hint));
    const int id = route.id;
    connect(action, &QAction::triggered, this, [this, id] {
      client_.Command(id);
      LeaveMenuBar();
      UpdateCommands();
    });
    actions_[id] = action;
  }
  menuStyle_ = std::make_unique<MenuStyle>(QApplication::style()->name());
  BuildMenu();
  BuildToolBar();
  BuildContextMenu();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(toolBar_);
  layout->addWidget(&client_, 1);
  layout->addWidget(statusBar_);
  client_.setParent(this);

  client_.onUpdateCommands = [this] { UpdateCommands(); };
  client_.onCloseRequest = [this] { close(); };
  client_.onCloseReady = [this] { close(); };
  client_.SetupWindow(*statusBar_);

  // The buttons follow the enablers whenever the program goes idle.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    idle_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      client_.resultList().Publish();
      UpdateCommands();
    });
  }
}

TVixDecFrame::~TVixDecFrame() {
  disconnect(idle_);
  // The menus go before the style they are drawn with.
  delete contextMenu_;
  delete menuBar_;
}

void TVixDecFrame::TrackHints(QMenu& menu) {
  menu.setStyle(menuStyle_.get());
  // A popup opening shows an empty hint until an item is highlighted, and decides its
  // items' availability and check marks.
  connect(&menu, &QMenu::aboutToShow, this, [this, &menu] {
    statusBar_->ShowHint(QString());
    UpdateMenu(menu);
  });
  connect(&menu, &QMenu::aboutToHide, this, [this] { statusBar_->ClearHint(); });
  connect(&menu, &QMenu::hovered, this,
          [this](QAction* a) { ShowHint(a->isSeparator() ? 0 : a->data().toInt()); });
}

void TVixDecFrame::BuildContextMenu() {
  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("filesListMenu");
  contextMenu_->setAccessibleName("Files found");
  for (int id : kContextMenu) {
    if (id == 0) {
      contextMenu_->addSeparator();
      continue;
    }
    QAction* a = actions_.at(id);
    if (id == CM_COPYPATH) a->setText("Copy pat&h");
    if (id == CM_OPENFOLDER) a->setText("Open containing &folder");
    if (a->objectName().isEmpty()) a->setObjectName("cm" + QString::number(id));
    contextMenu_->addAction(a);
  }
  TrackHints(*contextMenu_);
  connect(&client_.resultList(), &qt::QtResultList::contextMenuRequested, this, [this](QPoint at) {
    // A Menu key may be reported both as a key and as a menu request.
    if (!contextMenu_->isVisible()) contextMenu_->popup(at);
  });
}

bool TVixDecFrame::event(QEvent* event) {
  // The show event comes before the window is mapped: its place is given as the frame's.
  if (event->type() == QEvent::Show && !fitted_ && windowHandle()) {
    windowHandle()->setFramePosition(QPoint(kLeft, kTop));
  }
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::UpdateRequest:
      FitFrame();
      break;
    default:
      break;
  }
  return handled;
}

// Once the window manager has framed the window, the client gives up the frame's extents so
// that the whole window keeps the rectangle; without a window manager there are none and
// the client has it all. Done once, in the first seconds the window is shown: a window
// manager that frames it later finds it as the user may have made it.
void TVixDecFrame::FitFrame() {
  if (fitted_ || !windowHandle() || !windowHandle()->isExposed()) return;
  if (!shownFor_.isValid()) shownFor_.start();
  if (shownFor_.elapsed() > kFitWithinMs) fitted_ = true;
  const QMargins margins = windowHandle()->frameMargins();
  if (fitted_ || margins.isNull()) return;
  fitted_ = true;
  windowHandle()->resize(kWidth - margins.left() - margins.right(),
                         kHeight - margins.top() - margins.bottom());
  // Given last, the frame's position is what the window manager keeps.
  windowHandle()->setFramePosition(QPoint(kLeft, kTop));
}

void TVixDecFrame::BuildMenu() {
  for (const res::MenuPopup& popup : res::MainMenu()) {
    QMenu* menu = menuBar_->addMenu(FromView(popup.text));
    menu->setObjectName(FromView(popup.text).remove('&') + "Menu");
    menu->setAccessibleName(FromView(popup.text).remove('&'));
    for (const res::MenuItem& item : popup.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      QAction* a = actions_.at(item.id);
      a->setText(FromView(item.text));
      a->setObjectName("cm" + QString::number(item.id));
      menu->addAction(a);
    }
    TrackHints(*menu);
  }
}

void TVixDecFrame::BuildToolBar() {
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  toolBar_->setIconSize(QSize(20, 20));
  toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  int separators = 0;
  for (int id : res::ToolBarGadgets()) {
    if (id == 0) {
      // A separator six border widths wide.
      auto* gap = new QWidget(toolBar_);
      gap->setObjectName("separator" + QString::number(++separators));
      gap->setFixedSize(6, 6);
      toolBar_->addWidget(gap);
      continue;
    }
    QAction* a = actions_.at(id);
    a->setIcon(QIcon(FromView(res::PicturePath(id))));
    a->setIconVisibleInMenu(false);  // the glyphs belong to the tool bar; the menu shows text
    toolBar_->addAction(a);
    QWidget* button = toolBar_->widgetForAction(a);
    button->setObjectName("button" + QString::number(id));
    // A button reads as its hint; the menu item's text stays its description.
    button->setAccessibleName(FromView(res::HintString(id)));
    button->setAccessibleDescription(a->text().remove('&'));
    button->installEventFilter(this);
  }
  // The button that shows the buttons a narrow frame has no room for.
  if (auto* more = toolBar_->findChild<QToolButton*>("qt_toolbar_ext_button")) {
    more->setAccessibleName("More tool bar buttons");
  }
}

bool TVixDecFrame::eventFilter(QObject* watched, QEvent* event) {
  if (auto* button = qobject_cast<QToolButton*>(watched)) {
    if (event->type() == QEvent::Enter && button->defaultAction()) {
      ShowHint(button->defaultAction()->data().toInt());
    } else if (event->type() == QEvent::Leave) {
      statusBar_->ClearHint();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TVixDecFrame::ShowHint(int id) {
  const Route* route = FindRoute(id);
  statusBar_->ShowHint(route ? FromView(route->hint) : QString());
}

QAction* TVixDecFrame::action(int id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void TVixDecFrame::UpdateCommands() {
  for (const auto& [id, a] : actions_) {
    ActionEnabler enabler(*a);
    client_.EnableCommand(id, enabler);
  }
}

void TVixDecFrame::UpdateMenu(QMenu& menu) {
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    ActionEnabler enabler(*a);
    client_.EnableCommand(a->data().toInt(), enabler);
  }
}

// A command, once chosen, ends the menu bar's keyboard mode, as desktops do: the keyboard goes
// back to the form's control that had it. Entered by Escape from a popup, the menu bar would
// otherwise keep the keyboard after a command chosen from another popup.
void TVixDecFrame::LeaveMenuBar() {
  if (focusWidget() != menuBar_) return;  // the window may not be active yet, after a box
  QWidget* back = client_.focusWidget();
  (back ? back : &client_)->setFocus(Qt::MenuBarFocusReason);
}

// Closing asks the form. During a search the form first lets the search unwind: the frame
// hides now and closes for good when the form reports the search gone.
void TVixDecFrame::closeEvent(QCloseEvent* event) {
  if (client_.Searching()) {
    client_.CloseDuringSearch();
    hide();
    event->ignore();
    return;
  }
  if (!client_.CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

}  // namespace trovix::shell
