// The Save As dialog over QFileDialog.
#include "platform/qt/QtSaveFileDialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "platform/qt/DisplayText.h"

namespace trovix::qt {

bool QtSaveFileDialog::Execute(SaveDialogData& data) {
  QFileDialog dialog(owner_.window());
  dialog.setObjectName("saveAsDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Choosing an existing list file replaces it, as the user asked, without a question.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The filter shows its description as given and matches its pattern; the file dialog
  // matches patterns in any case, so "*.vxl" finds LIST.VXL too.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(FieldText(data.filterDescription) + " (" + FieldText(data.filterPattern) +
                       ")");
  dialog.setDefaultSuffix(FieldText(data.defaultExtension));
  dialog.setDirectory(data.initialDirectory.empty()
                          ? QDir::currentPath()
                          : QFile::decodeName(QByteArray::fromStdString(data.initialDirectory)));
  if (!data.fileName.empty()) {
    dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(data.fileName)));
  }
  if (window_.RunModal(dialog) != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return false;
  data.fileName = QFile::encodeName(chosen.first()).toStdString();
  return true;
}

}  // namespace trovix::qt
