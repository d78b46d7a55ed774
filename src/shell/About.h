#pragma once
// The About box, opened by the main window's Info command.
class QWidget;

namespace shell {

// Creates and shows the modeless About box owned by mainForm. When it closes it sends
// WM_ABOUTCLOSED (shell/Messages.h) to mainForm synchronously.
void ShowAbout(QWidget* mainForm);

}  // namespace shell
