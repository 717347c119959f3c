/*
 * Start-up wiring for the GUI program. It binds the widget services, fills TMainForm's static
 * table of window factories so the main window's buttons can enable themselves, and sends a later
 * start's raise request to the main window, or to the modal window in front of it.
 */
#include "app/Application.h"

#include <QApplication>

#include "platform/qt/SingleInstance.h"
#include "app/TMainForm.h"
#include "widgets/SkinnedForm.h"
#include "settings/TForm_DNSMessage.h"
#include "settings/TForm_Tools.h"
#include "update/TForm_Update.h"
#include "verify/TForm_VerifyDrive.h"
#include "viewer/TForm_ViewSectors.h"
#include "wipe/TForm_WipeMedia.h"
#include "widgets/WidgetServices.h"

void BindGuiServices() {
  BindWidgetServices();
  BindDontShowAgainWindow();
}

// Call this before any TMainForm is built. Its constructor enables each button from
// HasFeatureWindow once, so a window registered later leaves its button disabled.
void RegisterFeatureWindows(const UpdateCheckSource& updateSource) {
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::WipeMedia,
                                   [](QWidget* owner) { return std::make_unique<TForm_WipeMedia>(owner); });
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::VerifyMedia,
                                   [](QWidget* owner) { return std::make_unique<TForm_VerifyDrive>(owner); });
  // "View Sectors" starts on the system drive; the viewer only reads.
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::ViewSectors, [](QWidget* owner) {
    return std::make_unique<TForm_ViewSectors>(owner, nullptr, '\0');
  });
  // The lambdas capture updateSource by value, so both factories keep their own copy after the
  // caller's argument is gone.
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::Update,
                                   [updateSource](QWidget* owner) { return std::make_unique<TForm_Update>(owner, updateSource); });
  TMainForm::RegisterFeatureWindow(TMainForm::Feature::Tools,
                                   [updateSource](QWidget* owner) { return std::make_unique<TForm_Tools>(owner, updateSource); });
}

void ConnectRaiseRequests(platform::SingleInstance& instance, QWidget& mainWindow) {
  QObject::connect(&instance, &platform::SingleInstance::raiseRequested, &mainWindow, [&mainWindow] {
    // While a feature window has hidden the main window, the active modal widget is raised
    // instead. When there is neither, the request is dropped.
    QWidget* target = mainWindow.isVisible() ? &mainWindow : QApplication::activeModalWidget();
    if (!target) return;
    // A minimised window is put back first: raised while minimised, nothing
    // would be seen of it.
    ShowNormalAgain(target);
  });
}
