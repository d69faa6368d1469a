// The form's entry fields and the drives list over Qt widgets.
#pragma once

#include <QLineEdit>
#include <QListWidget>

#include "platform/Controls.h"

namespace trovix::qt {

// A one-line edit field. Its bytes are the UTF-8 of what it shows. With a limit, the field
// takes no more than `maxBytes` bytes (whole characters), so what the user sees is what a
// reader with a buffer of maxBytes + 1 bytes gets.
class QtEditControl final : public EditControl {
 public:
  explicit QtEditControl(QLineEdit& edit, std::size_t maxBytes = 0);

  int LineLength() const override;
  void SetText(std::string_view text) override;
  int Find(std::string_view text) const override;
  std::string GetLine(std::size_t bufferSize) const override;

  QLineEdit& widget() { return edit_; }

 private:
  void Trim();
  QLineEdit& edit_;
  std::size_t maxBytes_;
};

// A sorted list with multiple selection where each click toggles one entry.
class QtListControl final : public ListControl {
 public:
  explicit QtListControl(QListWidget& list);

  int Count() const override;
  int AddString(std::string_view text) override;
  std::string GetString(int index) const override;
  std::vector<int> GetSelIndexes(int maxCount) const override;
  bool GetSel(int index) const override;
  void SetSel(int index, bool select) override;
  void Enable(bool enable) override;
  bool IsEnabled() const override;

 private:
  QListWidget& list_;
};

}  // namespace trovix::qt
