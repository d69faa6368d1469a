// The Save As dialog, the input dialog, the clipboard and list files without a display or a
// disk: scripted answers and recorded calls, for tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ActionServices.h"

namespace trovix {

// The name a dialog adds the default extension to: one typed without an extension.
std::string WithDefaultExtension(std::string_view name, std::string_view extension);

class HeadlessSaveDialog final : public SaveFileDialog {
 public:
  // Answers, first to last: a name typed and OK, or nothing for Cancel. Without an answer
  // left the dialog is cancelled.
  std::deque<std::optional<std::string>> answers;
  // The data each call was shown, as it stood on entry.
  std::vector<SaveDialogData> shown;
  // Called as each dialog opens (a test acting while it is modal).
  std::function<void()> onShow;

  bool Execute(SaveDialogData& data) override;
};

class HeadlessInputDialog final : public InputDialog {
 public:
  struct Call {
    std::string title;
    std::string prompt;
    std::string text;  // the field's initial text
    std::size_t maxLength = 0;
  };
  // Answers, first to last: a text typed and OK, or nothing for Cancel; the field keeps at
  // most maxLength characters of it. Without an answer left the dialog is cancelled.
  std::deque<std::optional<std::string>> answers;
  std::vector<Call> calls;
  std::function<void()> onShow;

  bool Execute(std::string_view title, std::string_view prompt, std::string& text,
               std::size_t maxLength) override;
};

class HeadlessClipboard final : public Clipboard {
 public:
  // The clipboard's text, every line followed by a line feed; nothing until something is
  // set.
  std::optional<std::string> text;
  // False: another program holds the clipboard.
  bool available = true;
  int calls = 0;

  bool SetLines(const std::vector<std::string>& lines) override;
};

// Files written to memory, failing on demand as a disk can: the create (no such folder, no
// permission), every write (a full disk), or the close (an error reported late, as NFS or
// a quota does).
class HeadlessOutputFiles final : public OutputFiles {
 public:
  bool failCreate = false;
  bool failWrite = false;
  bool failClose = false;
  // The bytes each file held when it was closed, by host name.
  std::map<std::string, std::string> closed;
  int creates = 0;
  int closes = 0;

  std::unique_ptr<OutputFile> Create(std::string_view hostName) override;
};

}  // namespace trovix
