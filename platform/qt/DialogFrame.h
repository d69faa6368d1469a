// The frame of the About box and the message boxes, drawn by the program: a modal frame with
// a caption bar, and no window menu, minimise or maximise button.
#pragma once

#include <QDialog>
#include <QMargins>

namespace trovix::qt {

// Gives `dialog` its own frame, before it is first shown: a border and a caption bar with its
// title and, where its window flags ask for a close button, that button. A window manager
// that frames a dialog chooses the buttons itself (openbox gives every dialog a minimise
// button and a window menu, whatever the dialog asks), so the dialog asks for no frame and
// stays a modal dialog, transient for its owner, to the window manager. The caption moves the
// dialog. Returns the frame's margins, which are also the dialog's contents margins: a layout
// keeps inside them; a dialog that places its controls itself places them inside.
QMargins DrawOwnFrame(QDialog& dialog);

}  // namespace trovix::qt
