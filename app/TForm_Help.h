#pragma once
#include <QString>
#include <memory>

#include "widgets/SkinnedForm.h"

namespace Ui {
class TForm_Help;
}

// The help file's name.
inline constexpr char kHelpFileName[] = "NULLIFEX HELP.HLP";

// Where the help file is, for a program in `programDir` started in
// `currentDir`: beside the program (a build folder), else in the data folder
// of the prefix it is installed in (bin/../share/nullifex), else in the
// current folder. The first that exists; the installed place when none
// does, so the person can be told where it should be.
QString HelpFilePath(const QString& programDir, const QString& currentDir);

// "Nullifex Help": the online help page, the help file and the installed
// build. Opened modally by the main window.
class TForm_Help : public TSkinnedForm {
  Q_OBJECT
 public:
  explicit TForm_Help(QWidget* owner);
  ~TForm_Help() override;

  Ui::TForm_Help* ui() const { return ui_.get(); }

  void Button_OnlineHelpClick();
  void Button_HelpFileClick();

 private:
  std::unique_ptr<Ui::TForm_Help> ui_;
};
