#pragma once
#include <memory>
#include <string>

#include "platform/DrivePin.h"
#include "widgets/SkinnedForm.h"

namespace Ui {
class TForm_Confirmation;
}

// "You have selected to wipe Drive E:": one of the two confirmations before
// a wipe starts. Under the letter it names what the letter stands for (the
// device or image, its size, maker and model), so the user can see which
// disk is about to be erased. exec() gives ResultYes only for the Yes
// button; every other way out (No, Escape, the window manager's close,
// Alt+F4) gives ResultNo, since a person who backs away from a question about
// erasing a disk has not agreed to it.
class TForm_Confirmation : public TSkinnedForm {
  Q_OBJECT
 public:
  // `step` 1 or 2; `letter` upper case. `pin`: what the letter was resolved
  // to, shown as it was resolved (else the drive list's table is asked).
  TForm_Confirmation(QWidget* owner, int step, char letter, const platform::DrivePin* pin = nullptr);
  ~TForm_Confirmation() override;

  Ui::TForm_Confirmation* ui() const { return ui_.get(); }

  void reject() override;  // ResultNo

  // What the drive holds now ("FAT32 'HOLIDAY', 1,204 files"), read once
  // by the wizard for both confirmations.
  void ShowContents(const std::string& line);

 private:
  std::unique_ptr<Ui::TForm_Confirmation> ui_;
};
