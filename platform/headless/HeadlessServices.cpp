// The headless dialogs and clipboard.
#include "platform/headless/HeadlessServices.h"

namespace trovix {

std::string WithDefaultExtension(std::string_view name, std::string_view extension) {
  std::string out(name);
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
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

bool HeadlessClipboard::SetText(std::string_view bytes) {
  ++calls;
  if (!available) return false;
  text.emplace(bytes);
  return true;
}

}  // namespace trovix
