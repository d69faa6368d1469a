// Key strokes kept in order while an accessibility client listens.
#include "platform/qt/QtApplication.h"

#include <algorithm>

namespace trovix::qt {
namespace {

// The bridge answers within its D-Bus timeout (100 ms) and the window takes the key back
// at its next dispatch; a key not back by then was kept by the client (a screen reader's
// own command) or went nowhere.
constexpr std::chrono::milliseconds kHeldAtMost{1000};

bool IsKey(QEvent::Type type) {
  return type == QEvent::KeyPress || type == QEvent::KeyRelease;
}

}  // namespace

QtApplication::QtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool QtApplication::Same(const HeldKey& held, const QKeyEvent& event) {
  return held.type == event.type() && held.key == event.key() &&
         held.modifiers == event.modifiers() && held.scanCode == event.nativeScanCode();
}

void QtApplication::DropStale() {
  const auto now = std::chrono::steady_clock::now();
  while (!held_.empty() && now - held_.front().since > kHeldAtMost) held_.pop_front();
}

// Keys come back in the order they were held; those before the one back now were kept.
void QtApplication::HandedBack(const QKeyEvent& event) {
  const auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const HeldKey& held) { return Same(held, event); });
  if (it != held_.end()) held_.erase(held_.begin(), it + 1);
}

bool QtApplication::notify(QObject* receiver, QEvent* event) {
  const QEvent::Type type = event->type();
  if (!IsKey(type) && type != QEvent::ShortcutOverride)
    return QApplication::notify(receiver, event);
  auto* key = static_cast<QKeyEvent*>(event);

  if (!receiver->isWindowType()) {
    if (event != arriving_) return QApplication::notify(receiver, event);
    // The window passes the window system's key on: nobody held it.
    reached_ = true;
    if (waitingShortcut_ && type == QEvent::KeyPress) {
      // Its shortcut was held back for nothing; a key that does not come from the window
      // system is matched against the shortcuts first.
      waitingShortcut_ = false;
      QKeyEvent again(type, key->key(), key->modifiers(), key->nativeScanCode(),
                      key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                      key->isAutoRepeat(), key->count());
      const bool result = QApplication::notify(receiver, &again);
      event->setAccepted(again.isAccepted());
      return result;
    }
    return QApplication::notify(receiver, event);
  }

  DropStale();
  if (!event->spontaneous()) {
    if (IsKey(type)) HandedBack(*key);
    return QApplication::notify(receiver, event);
  }
  if (type == QEvent::ShortcutOverride) {
    if (held_.empty()) return QApplication::notify(receiver, event);
    // Taken as overridden: the key itself follows, to be held behind the others.
    waitingShortcut_ = true;
    event->accept();
    return true;
  }
  QEvent* const outer = arriving_;
  const bool outerReached = reached_;
  arriving_ = event;
  reached_ = false;
  const bool result = QApplication::notify(receiver, event);
  if (!reached_) {
    held_.push_back({type, key->key(), key->modifiers(), key->nativeScanCode(),
                     std::chrono::steady_clock::now()});
  }
  if (type == QEvent::KeyPress) waitingShortcut_ = false;
  arriving_ = outer;
  reached_ = outerReached;
  return result;
}

}  // namespace trovix::qt
