/*
 * Makes a label behave as a link. Setup gives it the branding text, a hand cursor and white text,
 * hovering toggles the underline, and a click opens the label's text through OpenOnDesktop.
 * RouteBrandingEvent turns the label's raw events into a window's enter, leave and click
 * callbacks.
 */
#include "widgets/BrandingLink.h"

#include <QLabel>
#include <QMouseEvent>

#include "platform/qt/Ansi.h"
#include "widgets/OpenOnDesktop.h"
#include "settings/CSettings.h"

void SetupBrandingLink(QLabel* label) {
  label->setText(platform::FromAnsi(GetBrandingText(kBrandingSiteName)));
  label->setCursor(Qt::PointingHandCursor);
  label->setStyleSheet(QStringLiteral("color: white;"));
}

void HoverBrandingLink(QLabel* label, bool hovered) {
  QFont f = label->font();
  f.setUnderline(hovered);
  if (!hovered) {
    f.setBold(false);
    f.setItalic(false);
    f.setStrikeOut(false);
  }
  label->setFont(f);
}

void OpenBrandingLink(const QLabel* label) { (void)OpenOnDesktop(label->window(), platform::ToAnsi(label->text())); }

bool RouteBrandingEvent(const QLabel* label, const QEvent* event, const std::function<void()>& enter,
                        const std::function<void()>& leave, const std::function<void()>& click) {
  switch (event->type()) {
    case QEvent::Enter: enter(); return false;
    case QEvent::Leave: leave(); return false;
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<const QMouseEvent*>(event);
      // A release counts as a click only for the left button inside the label, but every release
      // is consumed.
      if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) click();
      return true;
    }
    default: return false;
  }
}
