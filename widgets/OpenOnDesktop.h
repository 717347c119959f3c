#pragma once
#include <QUrl>
#include <string>

class QWidget;

// Hands a file or an address to the desktop ("open" through the shell). When
// the desktop cannot take it (there is no program to open it with, or the
// file is not there), the person is told in a message box centred on
// `owner`, with the path or the address, so they can open it themselves.
// Returns whether the desktop took it. An empty target does nothing.
bool OpenOnDesktop(QWidget* owner, const std::string& target);
// The same for an address already made (a file's, say, whose path need not
// fit the 8-bit code page).
bool OpenOnDesktop(QWidget* owner, const QUrl& url);
