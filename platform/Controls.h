// The form's controls, the status bar and the form window as the engine and the actions
// see them. Implemented headless (tests, trovix-search) and with Qt (the window).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

// Message box icons, as flag values.
enum MessageBoxIcon : unsigned {
  MbIconStop = 0x10,
  MbIconExclamation = 0x30,
  MbIconInformation = 0x40,
};

// A single-line edit field.
class EditControl {
 public:
  virtual ~EditControl() = default;
  // Length of line 0.
  virtual int LineLength() const = 0;
  virtual void SetText(std::string_view text) = 0;
  // Position of `text` in the field, searched from position 0 forwards, any case, not whole
  // word; -1 when absent.
  virtual int Find(std::string_view text) const = 0;
  // Line 0 read into a buffer of `bufferSize` bytes: at most bufferSize - 1 characters.
  virtual std::string GetLine(std::size_t bufferSize) const = 0;
};

// A list box of strings with multiple selection (the drives list).
class ListControl {
 public:
  virtual ~ListControl() = default;
  virtual int Count() const = 0;
  // Adds at the end; answers the index, or a negative value when refused.
  virtual int AddString(std::string_view text) = 0;
  virtual std::string GetString(int index) const = 0;
  // Indexes of the selected items, ascending, at most `maxCount` of them.
  virtual std::vector<int> GetSelIndexes(int maxCount) const = 0;
  virtual bool GetSel(int index) const = 0;
  virtual void SetSel(int index, bool select) = 0;
  virtual void Enable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;
};

// The Files found list: entries with 32-bit item data, one selection at most.
class ResultListControl {
 public:
  virtual ~ResultListControl() = default;
  // Adds at the end; answers the index, or a negative value when the list refuses it.
  virtual int AddString(std::string_view text) = 0;
  virtual int Count() const = 0;
  virtual std::string GetString(int index) const = 0;
  virtual int GetStringLength(int index) const = 0;
  virtual void SetItemData(int index, std::uint32_t data) = 0;
  virtual std::uint32_t GetItemData(int index) const = 0;
  // Horizontal extent in pixels.
  virtual std::int64_t GetHorizontalExtent() const = 0;
  virtual void SetHorizontalExtent(std::int64_t extent) = 0;
  // Selected index, or -1.
  virtual int GetSelIndex() const = 0;
  virtual void SetSelIndex(int index) = 0;
  virtual void ClearSelection() = 0;
  virtual void ClearList() = 0;
  virtual void Enable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;
};

// The two text slots of the status bar.
class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual void SetMessageText(std::string_view text) = 0;
  virtual void SetStatusText(std::string_view text) = 0;
  virtual std::string StatusText() const = 0;
};

// The form's own window: its timer and its modal message boxes.
class FormWindow {
 public:
  virtual ~FormWindow() = default;
  virtual void StartTimer(unsigned id, unsigned periodMs) = 0;
  virtual void StopTimer(unsigned id) = 0;
  // Modal box with one OK button; answers the button pressed (1 for OK).
  virtual int MessageBox(std::string_view text, std::string_view caption, unsigned flags) = 0;
};

}  // namespace trovix
