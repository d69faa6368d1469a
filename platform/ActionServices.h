// What the result actions need of the system besides the form's controls: the Save As
// dialog, the one-line input dialog, the clipboard, list files written to disk, and
// programs started on a file. Implemented over POSIX and Qt (the window) and headless
// (tests).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

// The settings and the chosen name of the Save As dialog.
struct SaveDialogData {
  unsigned flags = 0x1004;  // hide read-only box, file must exist
  std::string filterDescription = "Vix File Lists (*.VXL)";
  std::string filterPattern = "*.vxl";
  std::string initialDirectory;  // empty: the current directory
  std::string defaultExtension = "Vxl";
  // The chosen full host name: the current list file's name once one has been written.
  std::string fileName;
};

// A modal Save As dialog owned by the form.
class SaveFileDialog {
 public:
  virtual ~SaveFileDialog() = default;
  // Shows the dialog starting with data.fileName; on OK stores the chosen full name there
  // (the default extension added to a name typed without one) and answers true.
  virtual bool Execute(SaveDialogData& data) = 0;
};

// A modal one-line input dialog owned by the form: title, prompt, one field, OK, Cancel.
class InputDialog {
 public:
  virtual ~InputDialog() = default;
  // Shows `text` in the field, at most `maxLength` characters; on OK writes the field back
  // into `text` and answers true; on Cancel leaves `text` alone.
  virtual bool Execute(std::string_view title, std::string_view prompt, std::string& text,
                       std::size_t maxLength) = 0;
};

// The system clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's text with `lines`, each followed by a line feed; false,
  // clipboard unchanged, when it cannot be had. The lines come apart so that a clipboard
  // offering decoded text as well decodes each on its own.
  virtual bool SetLines(const std::vector<std::string>& lines) = 0;
};

// A file being written.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // False once any write has failed (a full disk, an I/O error).
  virtual bool Write(std::string_view bytes) = 0;
  // Flushes and closes; false when anything written was lost.
  virtual bool Close() = 0;
};

// Creates or truncates files by host name.
class OutputFiles {
 public:
  virtual ~OutputFiles() = default;
  // Nothing when the file cannot be created or truncated.
  virtual std::unique_ptr<OutputFile> Create(std::string_view hostName) = 0;
};

// Start codes, as the start call answers them: above 32 the program was started; 32 or less
// an error code.
inline constexpr unsigned kStartOutOfMemory = 0;
inline constexpr unsigned kStartFileNotFound = 2;
inline constexpr unsigned kStartPathNotFound = 3;
inline constexpr unsigned kStartInvalidProgram = 11;
inline constexpr unsigned kStartGeneralError = 31;
inline constexpr unsigned kStarted = 33;

// The words of a command text, split at blanks (spaces and tabs); blanks alone give none.
// How a typed program part becomes a program word and its arguments.
inline std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Starts programs without waiting for them.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // argv[0] is the program word as typed; the rest are its arguments, each passed as one
  // argument whatever it holds. Answers a start code; learns nothing more of the program.
  virtual unsigned Start(const std::vector<std::string>& argv) = 0;
};

}  // namespace trovix
