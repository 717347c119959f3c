#include "update/TForm_Update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Paths.h"
#include "platform/qt/Ansi.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui_TForm_Update.h"
#include "widgets/OpenOnDesktop.h"
#include "widgets/TXAMessageBox.h"

// The window's own folder for the version file, in the user's runtime
// folder, never the folder the program was started from: a file of that
// name there belongs to the user, and that folder may not be writable at
// all. Made exclusively (mode 0700) and then known by a descriptor of its
// own: the clean-up removes what is in that folder, by name and without
// following links, and the folder itself only while its path still names
// it, so a link or another folder put in its place is left alone.
class UpdateFolder {
 public:
  UpdateFolder() {
    std::string path = platform::RuntimeDir() + "/nullifex-update-XXXXXX";
    if (!::mkdtemp(path.data())) return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      ::rmdir(path.c_str());
      return;
    }
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  ~UpdateFolder() {
    if (fd_ < 0) return;
    if (const int listing = ::dup(fd_); listing >= 0) {
      if (DIR* dir = ::fdopendir(listing)) {
        while (const dirent* entry = ::readdir(dir)) {
          const std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno == EISDIR) {
            (void)::unlinkat(fd_, name.c_str(), AT_REMOVEDIR);
          }
        }
        ::closedir(dir);
      } else {
        ::close(listing);
      }
    }
    struct stat now{};
    if (::lstat(path_.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && now.st_dev == device_ && now.st_ino == inode_) {
      ::rmdir(path_.c_str());
    }
    ::close(fd_);
  }
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;

  bool Valid() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Up to `size` bytes from the start of the regular file `name` in the
  // folder; false when it cannot be opened.
  bool ReadStart(const char* name, size_t size, QByteArray& bytes) const {
    const int fd = ::openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bytes.resize(static_cast<qsizetype>(size));
    size_t got = 0;
    while (ok && got < size) {
      const ssize_t n = ::read(fd, bytes.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(static_cast<qsizetype>(got));
    return ok;
  }

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

constexpr char kLocalFile[] = "version.dat";

// Whether `file` announces a newer build than `stamp`: the first bytes
// compared as unsigned values, the first difference deciding. Only the
// bytes both have take part; a file that is a shorter copy of the stamp's
// beginning, and an empty stamp, mean no update.
bool IsNewerBuild(const std::string& stamp, const QByteArray& file) {
  const size_t n = std::min(stamp.size(), static_cast<size_t>(file.size()));
  for (size_t i = 0; i < n; ++i) {
    const auto ours = static_cast<unsigned char>(stamp[i]);
    const auto theirs = static_cast<unsigned char>(file[static_cast<qsizetype>(i)]);
    if (ours != theirs) return ours < theirs;
  }
  return false;
}

}  // namespace

TForm_Update::TForm_Update(QWidget* owner, UpdateCheckSource source)
    : TSkinnedForm(owner), ui_(std::make_unique<Ui::TForm_Update>()), source_(std::move(source)) {
  ui_->setupUi(this);
  FrameOptions frame;
  frame.title = QStringLiteral("Update");
  SetupFrame(frame);
  clDownLoader1_.setObjectName(QStringLiteral("clDownLoader1"));
  clDownLoader1_.SetTimeOut(kDownloadTimeOut);
  clDownLoader1_.SetMaxSize(kMaxVersionFileBytes);
  Timer1_.setObjectName(QStringLiteral("Timer1"));
  Timer1_.setSingleShot(true);
  Timer1_.setInterval(source_.waitMs > 0 ? source_.waitMs : kWaitMs);
  connect(&Timer1_, &QTimer::timeout, this, &TForm_Update::Timer1Timer);
  connect(&clDownLoader1_, &TclDownLoader::OnStatusChanged, this,
          &TForm_Update::clDownLoader1StatusChanged);
  connect(ui_->Button_Cancel, &QPushButton::clicked, this, &TForm_Update::Button_CancelClick);
}

TForm_Update::~TForm_Update() = default;

QString TForm_Update::LocalCopyPath() const {
  return folder_ ? QDir(QFile::decodeName(folder_->Path().c_str())).filePath(QString::fromLatin1(kLocalFile))
                 : QString();
}

void TForm_Update::showEvent(QShowEvent* event) {
  TSkinnedForm::showEvent(event);
  // Once: a window restored after being minimised is shown again.
  if (opened_) return;
  opened_ = true;
  // Centred on the screen, whichever window opened it.
  if (QScreen* display = screen()) {
    move(display->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    KeepOnScreen();
  }
  waiting_ = true;
  ui_->Animate1->Seek(0);
  ui_->Animate1->setVisible(true);
  ui_->Animate1->Play(1, 25);
  Timer1_.start();
  // Started from the message queue, once the window is on the screen.
  platform::PostWindowMessage(this, WM_UPDATE_START_DOWNLOAD, 0, 0);
}

bool TForm_Update::event(QEvent* event) {
  if (event->type() == platform::WindowMessageEvent::EventType()) {
    auto* message = static_cast<platform::WindowMessageEvent*>(event);
    if (message->message == WM_UPDATE_START_DOWNLOAD) {
      StartDownload();
      return true;
    }
  }
  return TSkinnedForm::event(event);
}

void TForm_Update::StartDownload() {
  if (!waiting_) return;
  // Created exclusively (mode 0700); the file in it is created 0600.
  folder_ = std::make_unique<UpdateFolder>();
  if (!folder_->Valid()) {
    // Nowhere to store it: the window waits for its timer, as for any
    // other failed download.
    folder_.reset();
    return;
  }
  clDownLoader1_.SetLocalFolder(QFile::decodeName(folder_->Path().c_str()));
  clDownLoader1_.SetLocalFile(QString::fromLatin1(kLocalFile));
  const std::string url = source_.versionFileUrl.empty() ? settings_.GetVersionFileUrl() : source_.versionFileUrl;
  clDownLoader1_.SetURL(platform::FromAnsi(url));
  clDownLoader1_.Start(true);
}

void TForm_Update::clDownLoader1StatusChanged(QObject*, TclProcessStatus status) {
  // Only a complete download counts; every failure is left to Timer1.
  if (status != psSuccess || !waiting_) return;
  waiting_ = false;
  Timer1_.stop();

  // Only the stamp's length can take part in the comparison, so no more
  // is read, however large the file.
  const std::string stamp = settings_.GetBuildStamp();
  QByteArray head;
  if (!folder_ || !folder_->ReadStart(kLocalFile, stamp.size(), head)) {
    ShowProblem();
    done(ResultCancel);
    return;
  }
  // A completed download restarts the weekly period, whatever it says.
  settings_.SetLastCheck(static_cast<int32_t>(CurrentTimeSeconds()));
  updateAvailable_ = IsNewerBuild(stamp, head);
  folder_.reset();  // deletes the local copy
  hide();

  if (updateAvailable_) {
    const int answer =
        SkinnedMessageBox(this, kUpdateAvailableText, "Update Available", ButtonsYesNo, IconQuestion);
    if (answer == ResultYes) (void)OpenOnDesktop(this, settings_.GetUpdatePageUrl());
  } else {
    (void)SkinnedMessageBox(this, kNoUpdateText, "No Updates Available", ButtonsOk, IconInfo);
  }
  done(ResultOk);
}

void TForm_Update::Timer1Timer() {
  if (!waiting_) return;
  waiting_ = false;
  Timer1_.stop();
  // Whatever arrives later is no longer wanted.
  clDownLoader1_.Stop();
  ShowProblem();
  done(ResultCancel);
}

void TForm_Update::Button_CancelClick() {
  waiting_ = false;
  clDownLoader1_.Stop();
  Timer1_.stop();
  TSkinnedForm::reject();
}

void TForm_Update::reject() { Button_CancelClick(); }

void TForm_Update::ShowProblem() {
  (void)SkinnedMessageBox(this, kUpdateProblemText, "Update", ButtonsOk, IconCaution);
}
