// The window's application object: a QApplication that keeps key strokes in the order they
// were typed while an accessibility client listens.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <deque>

namespace trovix::qt {

// While any AT-SPI client listens, Qt's accessibility bridge holds each key press and
// release the window system delivers, asks the client over D-Bus whether it wants the key,
// and hands it back to the window afterwards. Shortcuts (a menu's Alt+letter among them) are
// matched before the bridge sees the key, so they act at once and overtake the keys held
// before them: Alt+F opens the File menu, the held Alt then closes it, and the Escape meant
// for the menu reaches the form and ends the program. Here a shortcut waits while keys are
// held: its key is then held in its turn and, handed back, matched as a shortcut in order.
class QtApplication final : public QApplication {
  Q_OBJECT
 public:
  QtApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Keys the bridge holds, as far as this object has seen.
  std::size_t HeldKeys() const { return held_.size(); }

 private:
  struct HeldKey {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    std::chrono::steady_clock::time_point since;
  };
  static bool Same(const HeldKey& held, const QKeyEvent& event);
  void DropStale();
  void HandedBack(const QKeyEvent& event);

  std::deque<HeldKey> held_;
  QEvent* arriving_ = nullptr;    // the window system's key on its way from the window
  bool reached_ = false;          // the window passed it on to a widget
  bool waitingShortcut_ = false;  // its shortcut was held back
};

}  // namespace trovix::qt
