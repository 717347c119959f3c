#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// What a download came to, as OnStatusChanged reports it.
enum TclProcessStatus : int {
  psUnknown = 0,     // nothing started yet
  psSuccess = 1,     // the whole resource is stored in the local file
  psFailed = 2,      // no answer: no connection, refused, no such host, time-out
  psErrors = 3,      // an answer that is not the resource (an error page, a
                     // redirect refused), or the local file could not be written
  psProcess = 4,     // running
  psTerminated = 5,  // abandoned by Stop
};

// Fetches one HTTP or HTTPS resource into a local file. The transfer itself
// runs in the network stack's own thread; the status event is raised on the
// thread that owns this object (the GUI thread).
//
// The data goes into a private temporary file beside the target (created
// exclusively under a name no one can guess, mode 0600) and becomes
// LocalFolder/LocalFile only once the whole body has arrived with a 200
// answer, so a failed, refused or abandoned transfer leaves no file behind.
// The folder is opened once, when the transfer starts, and both files are
// made in it by name, never through a link, so the folder's path changing
// meanwhile moves nothing elsewhere. Redirects are followed up to 5 times,
// never from https to http. The desktop's proxy settings (http_proxy,
// https_proxy, no_proxy) are honoured.
class TclDownLoader : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxRedirects = 5;
  static constexpr int kDefaultTimeOut = 60000;
  // What must arrive within one time-out for the transfer to count as
  // going on: a server that sends a byte now and then never lets it end.
  static constexpr qint64 kProgressBytes = 1024;

  explicit TclDownLoader(QObject* parent = nullptr);
  // Abandons a running transfer (no status is raised) and removes its data.
  ~TclDownLoader() override;

  QString LocalFolder() const { return localFolder_; }
  void SetLocalFolder(const QString& folder) { localFolder_ = folder; }
  QString LocalFile() const { return localFile_; }
  void SetLocalFile(const QString& file) { localFile_ = file; }
  QString URL() const { return url_; }
  void SetURL(const QString& url) { url_ = url; }
  // Milliseconds without progress before the transfer is given up
  // (psFailed): without an answer, or without kProgressBytes of the body
  // (or its end) arriving.
  int TimeOut() const { return timeOut_; }
  void SetTimeOut(int ms) { timeOut_ = ms; }
  // The most bytes the resource may have (0: no limit). A larger one, by
  // the length its answer announces or by what arrives, ends the transfer
  // at once with psErrors and no file.
  qint64 MaxSize() const { return maxSize_; }
  void SetMaxSize(qint64 bytes) { maxSize_ = bytes; }

  TclProcessStatus Status() const { return status_; }

  // Starts fetching URL into LocalFolder + LocalFile, abandoning a transfer
  // still running. Raises psProcess before it returns, unless the request
  // is refused at once (psErrors). Asynchronous, it returns at once;
  // otherwise it runs the event loop until the transfer has ended.
  void Start(bool async = true);
  // Abandons a running transfer: psTerminated, and no file is left.
  void Stop();

 signals:
  void OnStatusChanged(QObject* sender, TclProcessStatus status);

 private:
  void ReplyReadyRead();
  void ReplyFinished();
  void TimerExpired();
  void Abandon();
  void Finish(TclProcessStatus status);
  QString TargetPath() const;
  bool OpenData(const QString& target);
  void DropData();
  bool Store(const QByteArray& bytes);
  bool TooLarge(qint64 bytes) const { return maxSize_ > 0 && bytes > maxSize_; }

  QString localFolder_, localFile_, url_;
  int timeOut_ = kDefaultTimeOut;
  qint64 maxSize_ = 0;
  TclProcessStatus status_ = psUnknown;
  std::unique_ptr<QNetworkAccessManager> manager_;
  QNetworkReply* reply_ = nullptr;  // owned while running; freed with deleteLater
  // The target's folder and the data file in it while a transfer runs
  // (-1 otherwise), and the data file's and the target's names there.
  int folderFd_ = -1;
  int dataFd_ = -1;
  QByteArray dataName_, targetName_;
  qint64 stored_ = 0;
  qint64 sinceProgress_ = 0;  // body bytes since the time-out last restarted
  QTimer timer_;
  bool timedOut_ = false;
  bool writeFailed_ = false;
  bool tooLarge_ = false;
};
