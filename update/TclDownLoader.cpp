#include "update/TclDownLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <cerrno>
#include <random>

namespace {

bool IsRunning(TclProcessStatus status) { return status == psProcess; }

// A transfer that ended without an HTTP answer (nothing to connect to, no
// such host, cut off, timed out) failed; one whose answer cannot be used is
// in error.
TclProcessStatus StatusOfUnusableAnswer(QNetworkReply& reply) {
  if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return psErrors;
  switch (reply.error()) {
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      return psErrors;
    default:
      return reply.error() >= QNetworkReply::ContentAccessDenied ? psErrors : psFailed;
  }
}

}  // namespace

TclDownLoader::TclDownLoader(QObject* parent)
    : QObject(parent), manager_(std::make_unique<QNetworkAccessManager>()) {
  // Proxies as the desktop sets them, as in every other desktop program.
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TclDownLoader::TimerExpired);
}

TclDownLoader::~TclDownLoader() { Abandon(); }

QString TclDownLoader::TargetPath() const {
  QString file = localFile_;
  if (file.isEmpty()) file = QUrl(url_).fileName();
  return QDir(localFolder_.isEmpty() ? QStringLiteral(".") : localFolder_).filePath(file);
}

void TclDownLoader::Start(bool async) {
  if (IsRunning(status_)) Stop();
  timedOut_ = false;
  writeFailed_ = false;

  const QUrl url(url_, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const QString target = TargetPath();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      QFileInfo(target).fileName().isEmpty()) {
    Finish(psErrors);
    return;
  }
  // Created exclusively beside the target, readable by the user alone.
  if (!OpenData(target)) {
    Finish(psErrors);
    return;
  }
  stored_ = 0;
  sinceProgress_ = 0;
  tooLarge_ = false;

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  reply_ = manager_->get(request);
  connect(reply_, &QNetworkReply::readyRead, this, &TclDownLoader::ReplyReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &TclDownLoader::ReplyFinished);
  // An answer's head, also a redirect being followed, restarts the
  // time-out (there are at most a few); an announced length over the limit
  // ends the transfer before its body comes.
  connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
    if (!reply_) return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && length.isValid() &&
        TooLarge(length.toLongLong())) {
      tooLarge_ = true;
      reply_->abort();  // finished follows: psErrors
      return;
    }
    sinceProgress_ = 0;
    timer_.start();
  });
  connect(reply_, &QNetworkReply::redirected, this, [this] {
    sinceProgress_ = 0;
    timer_.start();
  });
  timer_.start(timeOut_);
  status_ = psProcess;
  emit OnStatusChanged(this, psProcess);

  if (!async && IsRunning(status_)) {
    QEventLoop loop;
    connect(this, &TclDownLoader::OnStatusChanged, &loop, [&loop](QObject*, TclProcessStatus s) {
      if (!IsRunning(s)) loop.quit();
    });
    loop.exec();
  }
}

void TclDownLoader::ReplyReadyRead() {
  if (!reply_) return;
  const QByteArray bytes = reply_->readAll();
  // Only a steady flow keeps the transfer alive, not a byte now and then.
  sinceProgress_ += bytes.size();
  if (sinceProgress_ >= kProgressBytes) {
    sinceProgress_ = 0;
    timer_.start();
  }
  // Only a 200 answer carries the resource: the body of an error page is
  // read and dropped.
  if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || writeFailed_ || tooLarge_) {
    return;
  }
  if (TooLarge(stored_ + bytes.size())) {
    tooLarge_ = true;
    reply_->abort();  // finished follows
    return;
  }
  if (!Store(bytes)) {
    writeFailed_ = true;
    reply_->abort();  // finished follows
  }
}

void TclDownLoader::ReplyFinished() {
  QNetworkReply* reply = reply_;
  if (!reply) return;
  reply_ = nullptr;
  reply->deleteLater();
  timer_.stop();

  if (timedOut_) {
    Finish(psFailed);
    return;
  }
  if (writeFailed_ || tooLarge_) {
    Finish(psErrors);
    return;
  }
  const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || code != 200) {
    Finish(reply->error() == QNetworkReply::NoError ? psErrors : StatusOfUnusableAnswer(*reply));
    return;
  }
  const QByteArray rest = reply->readAll();
  if (TooLarge(stored_ + rest.size()) || !Store(rest) || ::fsync(dataFd_) != 0) {
    Finish(psErrors);
    return;
  }
  const bool closed = ::close(dataFd_) == 0;
  dataFd_ = -1;
  // rename(2) puts the complete file in place at once, replacing an older
  // copy (or a link at the name, which is never written through); the
  // temporary name then no longer exists.
  if (!closed ||
      ::renameat(folderFd_, dataName_.constData(), folderFd_, targetName_.constData()) != 0) {
    Finish(psErrors);
    return;
  }
  dataName_.clear();
  Finish(psSuccess);
}

bool TclDownLoader::OpenData(const QString& target) {
  DropData();
  const QFileInfo info(target);
  folderFd_ = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return false;
  targetName_ = QFile::encodeName(info.fileName());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray name = "." + targetName_ + ".";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    name += ".part";
    dataFd_ = ::openat(folderFd_, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dataFd_ >= 0) {
      dataName_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  DropData();
  return false;
}

bool TclDownLoader::Store(const QByteArray& bytes) {
  const char* at = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(dataFd_, at, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= n;
  }
  stored_ += bytes.size();
  return true;
}

// Removes unfinished data, by its name in the folder it was made in.
void TclDownLoader::DropData() {
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  if (folderFd_ >= 0 && !dataName_.isEmpty()) ::unlinkat(folderFd_, dataName_.constData(), 0);
  dataName_.clear();
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
}

void TclDownLoader::TimerExpired() {
  if (!reply_) return;
  timedOut_ = true;
  reply_->abort();  // finished follows: psFailed
}

void TclDownLoader::Abandon() {
  timer_.stop();
  if (QNetworkReply* reply = reply_) {
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  DropData();  // removes the partial data
}

void TclDownLoader::Stop() {
  if (!IsRunning(status_)) return;
  Abandon();
  Finish(psTerminated);
}

void TclDownLoader::Finish(TclProcessStatus status) {
  DropData();  // whatever is left unfinished is removed
  status_ = status;
  emit OnStatusChanged(this, status);
}
