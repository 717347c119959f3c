/*
 * Hands a local file or an address to the desktop through QDesktopServices; when that fails, a
 * caution message box over `owner` shows the path or address so the person can open it themselves.
 * The string overload converts and trims the text, builds a URL with ShellTargetUrl, and forwards
 * to the QUrl overload.
 */
#include "widgets/OpenOnDesktop.h"

#include <QDesktopServices>
#include <QFileInfo>

#include "platform/AskUser.h"
#include "platform/qt/Ansi.h"
#include "platform/qt/ShellOpen.h"
#include "widgets/TXAMessageBox.h"

namespace {

// What the person can look for themselves: a file's path, or the address.
QString Shown(const QUrl& url) {
  return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::PreferLocalFile);
}

// missingFile picks the "could not be found" text; otherwise the text says no program could open
// it.
void Tell(QWidget* owner, const QString& what, bool missingFile) {
  const QString text =
      missingFile ? QStringLiteral("This file could not be found:\n\n%1").arg(what)
                  : QStringLiteral("There is no program on this desktop to open\n\n%1\n\n"
                                   "Open it yourself, for example in a web browser.")
                        .arg(what);
  (void)SkinnedMessageBox(owner, platform::ToAnsi(text), "Nullifex", ButtonsOk, IconCaution);
}

}  // namespace

bool OpenOnDesktop(QWidget* owner, const QUrl& url) {
  if (url.isEmpty()) return false;
  // A local file is checked before the desktop is asked, so a missing file gets its own message.
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
    Tell(owner, url.toLocalFile(), true);
    return false;
  }
  if (url.isValid() && QDesktopServices::openUrl(url)) return true;
  Tell(owner, Shown(url), false);
  return false;
}

bool OpenOnDesktop(QWidget* owner, const std::string& target) {
  const QString text = platform::FromAnsi(target).trimmed();
  if (text.isEmpty()) return false;
  const QUrl url = platform::ShellTargetUrl(target);
  // A name that is neither a file here nor an address.
  if (url.isEmpty() || !url.isValid()) {
    Tell(owner, text, true);
    return false;
  }
  return OpenOnDesktop(owner, url);
}
