// The headless dialogs, clipboard and output files.
#include "platform/headless/HeadlessServices.h"

#include <utility>

namespace trovix {
namespace {

// Dialogs take their outcome from a queue of scripted answers, and output files gather their bytes
// in memory. A file made by Create keeps a reference to its HeadlessOutputFiles, looks up the
// failure flags there at each Write and Close, and hands its bytes over on Close, so that object
// must outlive the file.
class HeadlessOutputFile final : public OutputFile {
 public:
  HeadlessOutputFile(HeadlessOutputFiles& files, std::string name)
      : files_(files), name_(std::move(name)) {}

  bool Write(std::string_view bytes) override {
    // A failure sticks: later writes add nothing and Close answers false too, even if failWrite
    // has been cleared by then.
    if (files_.failWrite) ok_ = false;
    if (ok_) bytes_ += bytes;
    return ok_;
  }

  bool Close() override {
    ++files_.closes;
    files_.closed[name_] = bytes_;
    if (files_.failClose) ok_ = false;
    return ok_;
  }

 private:
  HeadlessOutputFiles& files_;
  std::string name_;
  std::string bytes_;
  bool ok_ = true;
};

}  // namespace

std::string WithDefaultExtension(std::string_view name, std::string_view extension) {
  std::string out(name);
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot counts only within the last path component and with something after it: with "txt",
  // "a.b/list" becomes "a.b/list.txt" and "list." becomes "list.txt".
  const bool hasExtension = dot != std::string_view::npos &&
                            (slash == std::string_view::npos || dot > slash) &&
                            dot + 1 < name.size();
  if (!hasExtension && !extension.empty() && !name.empty() && name.back() != '/') {
    if (out.back() != '.') out += '.';
    out += extension;
  }
  return out;
}

bool HeadlessSaveDialog::Execute(SaveDialogData& data) {
  shown.push_back(data);
  // Runs before the answers are looked at, so it can still queue the answer to this very call.
  if (onShow) onShow();
  if (answers.empty()) return false;
  std::optional<std::string> answer = std::move(answers.front());
  answers.pop_front();
  if (!answer) return false;
  data.fileName = WithDefaultExtension(*answer, data.defaultExtension);
  return true;
}

bool HeadlessInputDialog::Execute(std::string_view title, std::string_view prompt,
                                  std::string& text, std::size_t maxLength) {
  calls.push_back({std::string(title), std::string(prompt), text, maxLength});
  if (onShow) onShow();
  if (answers.empty()) return false;
  std::optional<std::string> answer = std::move(answers.front());
  answers.pop_front();
  if (!answer) return false;
  text = answer->substr(0, maxLength);
  return true;
}

bool HeadlessClipboard::SetLines(const std::vector<std::string>& lines) {
  ++calls;
  if (!available) return false;
  // No lines give an empty text, not an unset one.
  text.emplace();
  for (const std::string& line : lines) {
    *text += line;
    *text += '\n';
  }
  return true;
}

std::unique_ptr<OutputFile> HeadlessOutputFiles::Create(std::string_view hostName) {
  ++creates;
  if (failCreate || hostName.empty()) return nullptr;
  return std::make_unique<HeadlessOutputFile>(*this, std::string(hostName));
}

}  // namespace trovix
