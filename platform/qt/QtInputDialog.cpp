// The input dialog: a QDialog with a label, a line edit and OK and Cancel buttons.
#include "platform/qt/QtInputDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/qt/DisplayText.h"

namespace trovix::qt {

// Builds a modal dialog on the stack, runs it through window_.RunModal and copies the field back
// into text as UTF-8 only when it was accepted; any other result returns false and leaves text as
// it was. The widgets made with new are children of the dialog, which deletes them on return.
bool QtInputDialog::Execute(std::string_view title, std::string_view prompt, std::string& text,
                            std::size_t maxLength) {
  QDialog dialog(owner_.window());
  dialog.setObjectName("inputDialog");
  dialog.setWindowTitle(DisplayText(title));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(DisplayText(prompt), &dialog);
  label->setObjectName("inputPrompt");
  // Without this QLabel guesses the format, and a prompt holding something like "<b>" could be
  // shown as markup.
  label->setTextFormat(Qt::PlainText);
  auto* field = new QLineEdit(&dialog);
  field->setObjectName("inputField");
  field->setMaxLength(int(maxLength));
  field->setText(FieldText(text));
  // With the old text selected, the first key typed replaces it.
  field->selectAll();
  label->setBuddy(field);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->setObjectName("inputButtons");
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(field);
  layout->addWidget(buttons);
  dialog.setMinimumWidth(label->sizeHint().width() + 40);
  if (window_.RunModal(dialog) != QDialog::Accepted) return false;
  text = field->text().toUtf8().toStdString();
  return true;
}

}  // namespace trovix::qt
