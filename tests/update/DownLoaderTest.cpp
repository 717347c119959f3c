// The download component on its own, against HTTP servers the tests run on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>
#include <memory>

#include "tests/update/LocalHttpServer.h"
#include "tests/update/TestCertificate.h"
#include "update/TclDownLoader.h"

namespace {

// Builds the one QCoreApplication for the whole process on first call and never deletes it, so
// every later test reuses the same instance and its thread. argc and argv are static because
// QCoreApplication keeps references to them for its whole lifetime.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_download";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Fills the body with a pattern that does not repeat every 256 bytes. The i / 7 term shifts it:
// byte 0 is 0, but byte 256 is (33536 + 36) & 0xFF = 36. A body that is truncated, shifted or has
// a block repeated therefore compares unequal.
QByteArray Body(int size) {
  QByteArray body(size, '\0');
  for (int i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return body;
}

// One fetch and what it must end with; an empty `stored` means no file.
struct FetchCase {
  QString url;
  TclProcessStatus result;
  QByteArray stored;
};

class DownLoaderTest : public ::testing::Test {
 protected:
  // gtest runs this before any fixture is constructed, so the application exists by the time
  // server_ is built.
  static void SetUpTestSuite() { App(); }  // before the fixture's server
  // An ASSERT failing here ends the test before its body runs.
  void SetUp() override {
    testhttp::NoProxyFromEnvironment();
    ASSERT_TRUE(server_.Listening());
    ASSERT_TRUE(folder_.isValid());
  }

  // Records every status and whether it came on the main thread.
  void Watch(TclDownLoader& loader) {
    // Passing the loader as the context object ends the connection when the loader is destroyed.
    // The lambda captures the loader by reference only to compare it with the sender.
    QObject::connect(&loader, &TclDownLoader::OnStatusChanged, &loader,
                     [this, &loader](QObject* sender, TclProcessStatus status) {
                       statuses_.push_back(status);
                       if (QThread::currentThread() != App().thread()) offMainThread_ = true;
                       if (sender != &loader) wrongSender_ = true;
                     });
  }
  void Prepare(TclDownLoader& loader, const QString& url) {
    Watch(loader);
    loader.SetLocalFolder(folder_.path());
    loader.SetLocalFile(QStringLiteral("data.bin"));
    loader.SetURL(url);
  }
  // qWaitFor processes events while it polls. It returns false if the loader is still in psProcess
  // after ms milliseconds.
  static bool WaitForEnd(TclDownLoader& loader, int ms = 5000) {
    return QTest::qWaitFor([&loader] { return loader.Status() != psProcess; }, ms);
  }
  QStringList Files() const {
    // Hidden and system entries are listed too, so a temporary or dot-named file left beside
    // data.bin makes the folder count as not empty.
    return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  QByteArray Stored() const {
    QFile file(QDir(folder_.path()).filePath(QStringLiteral("data.bin")));
    // A missing file gives an empty array, the same value FetchCase uses to mean "no file".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Runs `c` into an emptied folder: its last status and the file it left.
  void Fetch(const FetchCase& c) {
    // Only files are removed, so each case starts from the state the previous case's checks
    // expect, with no leftovers.
    for (const QString& f : Files()) QFile::remove(QDir(folder_.path()).filePath(f));
    statuses_.clear();
    TclDownLoader loader;
    Prepare(loader, c.url);
    // Start(false) is expected to run the whole transfer before it returns, so the last status is
    // already recorded here.
    loader.Start(false);
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), c.result);
    EXPECT_EQ(loader.Status(), c.result);
    // Because an empty stored value means "no file", a case cannot expect a successfully stored
    // empty body.
    if (c.stored.isEmpty()) {
      EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
    } else {
      EXPECT_EQ(Stored(), c.stored);
      EXPECT_EQ(Files().size(), 1);
    }
  }
  void ExpectMainThreadOnly() const {
    EXPECT_FALSE(offMainThread_) << "a status was raised off the main thread";
    EXPECT_FALSE(wrongSender_);
  }

  testhttp::LocalHttpServer server_;
  QTemporaryDir folder_;
  std::vector<TclProcessStatus> statuses_;
  bool offMainThread_ = false;
  bool wrongSender_ = false;
};

TEST_F(DownLoaderTest, SuccessStoresTheWholeBodyPrivatelyAndReportsInOrder) {
  // At 300000 bytes the body takes several reads, so a loader that stored only the first read
  // fails the comparison below.
  const QByteArray body = Body(300000);  // several reads' worth
  server_.Serve(QStringLiteral("/big.bin"), {.body = body});
  {  // an older copy at the target is replaced
    QFile old(QDir(folder_.path()).filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
  }
  TclDownLoader loader;
  Prepare(loader, server_.Url(QStringLiteral("/big.bin")));
  loader.Start(false);

  // The sequence must be exactly these two, with no repeated psProcess and no extra status.
  EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, psSuccess}));
  ExpectMainThreadOnly();
  EXPECT_EQ(Files(), QStringList{QStringLiteral("data.bin")}) << "no temporary file is left";
  EXPECT_TRUE(Stored() == body) << "stored " << Stored().size() << " of " << body.size() << " bytes";
  const auto mode = QFile::permissions(QDir(folder_.path()).filePath(QStringLiteral("data.bin")));
  // In QFile::Permissions, 0x0077 covers the group and other read, write and execute bits, so only
  // owner bits may be set.
  EXPECT_EQ(mode.toInt() & 0x0077, 0) << "readable by its owner alone";
}

TEST_F(DownLoaderTest, AnswersThatAreNotTheResourceLeaveNoFile) {
  // A second server on its own port, so the redirect at /redirect leads to another origin.
  testhttp::LocalHttpServer second;
  ASSERT_TRUE(second.Listening());
  second.Serve(QStringLiteral("/moved.bin"), {.body = "moved here"});
  server_.Serve(QStringLiteral("/missing"), {.status = 404, .body = "<html>Not Found</html>"});
  server_.Serve(QStringLiteral("/broken"), {.status = 500, .body = "<html>Server Error</html>"});
  server_.Serve(QStringLiteral("/redirect"),
                {.status = 302, .location = second.Url(QStringLiteral("/moved.bin")).toLatin1()});
  server_.Serve(QStringLiteral("/to-missing"), {.status = 302, .location = "/missing"});
  // Chains of redirects: /chain6 -> /chain5 -> ... -> /chain0, which
  // serves the file. 5 redirects are followed, a 6th is refused.
  server_.Serve(QStringLiteral("/chain0"), {.body = "end of chain"});
  // /chainN needs N redirects to reach /chain0. For example, /chain5 takes 5 hops and must
  // succeed, while /chain6 takes 6 and must fail.
  for (int i = 1; i <= 6; ++i) {
    server_.Serve(QStringLiteral("/chain%1").arg(i),
                  {.status = 302, .location = QStringLiteral("/chain%1").arg(i - 1).toLatin1()});
  }
  // A connection that cannot be made is expected to end in psFailed. An answer that is not the
  // resource, or an unusable address, is expected to end in psErrors.
  const FetchCase cases[] = {
      {server_.Url(QStringLiteral("/redirect")), psSuccess, "moved here"},
      {server_.Url(QStringLiteral("/missing")), psErrors, {}},
      {server_.Url(QStringLiteral("/broken")), psErrors, {}},
      {server_.Url(QStringLiteral("/to-missing")), psErrors, {}},
      {server_.Url(QStringLiteral("/chain5")), psSuccess, "end of chain"},
      {server_.Url(QStringLiteral("/chain6")), psErrors, {}},
      {testhttp::LocalHttpServer::RefusingUrl(QStringLiteral("/x")), psFailed, {}},
      {QStringLiteral("ftp://127.0.0.1/x"), psErrors, {}},
      {QStringLiteral("not an address"), psErrors, {}},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    Fetch(c);
  }
  ExpectMainThreadOnly();
}

TEST_F(DownLoaderTest, TheProxyNamedInTheEnvironmentCarriesTheRequest) {
  // A host that cannot be reached directly: only the proxy can answer.
  const QString url = QStringLiteral("http://updates.invalid/Nullifex/version.dat");
  // A proxy is asked with the whole address as the request target.
  server_.Serve(url, {.body = "3.0.0006"});
  // An empty path gives the server's base address, which then serves as the proxy for every
  // request.
  qputenv("http_proxy", server_.Url(QString()).toLatin1());
  TclDownLoader loader;
  Prepare(loader, url);
  loader.Start(false);
  // The variable is unset right after the synchronous Start, so later tests fetch directly again.
  qunsetenv("http_proxy");
  EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, psSuccess}));
  // Requests() records the request target as sent, so the whole URL here shows the request went
  // through the proxy.
  EXPECT_EQ(server_.Requests(), std::vector<QString>{url});
  EXPECT_EQ(Stored(), QByteArray("3.0.0006"));
}

TEST_F(DownLoaderTest, HttpsIsFetchedAndNeverLeftForPlainHttp) {
  // The client must trust the test certificate, or the TLS server's answers would fail before any
  // redirect rule is checked.
  testhttp::TrustTestCertificate();
  testhttp::LocalHttpServer secure(testhttp::TestServerTls());
  ASSERT_TRUE(secure.Listening());
  secure.Serve(QStringLiteral("/version.dat"), {.body = "over tls"});
  secure.Serve(QStringLiteral("/to-plain"),
               {.status = 302, .location = server_.Url(QStringLiteral("/version.dat")).toLatin1()});
  server_.Serve(QStringLiteral("/version.dat"), {.body = "in the clear"});
  server_.Serve(QStringLiteral("/to-secure"),
                {.status = 302, .location = secure.Url(QStringLiteral("/version.dat")).toLatin1()});
  const FetchCase cases[] = {
      {secure.Url(QStringLiteral("/version.dat")), psSuccess, "over tls"},
      {server_.Url(QStringLiteral("/to-secure")), psSuccess, "over tls"},
      // Leaving https for http would hand the answer to anyone on the way.
      {secure.Url(QStringLiteral("/to-plain")), psErrors, {}},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    Fetch(c);
    EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, c.result}));
  }
  // Across all three cases the plain server sees only /to-secure. The redirect from /to-plain is
  // refused without its target ever being fetched.
  EXPECT_EQ(server_.Requests(), std::vector<QString>{QStringLiteral("/to-secure")})
      << "the plain server is never asked for the file";
  ExpectMainThreadOnly();
}

TEST_F(DownLoaderTest, StopAndDestructionAbandonAHalfDoneTransferAndLeaveNoFile) {
  // More than a file buffer's worth arrives, so part of it is on the disk.
  server_.Serve(QStringLiteral("/slow.bin"), {.body = Body(200000), .stallAfter = 60000});
  // The data in flight may have no name in the folder at all (O_TMPFILE);
  // the server having sent its part, and a moment for it to arrive, is
  // what the test can see.
  const auto partialDataArrived = [this](size_t requests) {
    // The server's request count accumulates over this whole test, so the first transfer waits for
    // 1 request and the second for 2.
    if (!QTest::qWaitFor([&] { return server_.Requests().size() >= requests; }, 5000)) return false;
    // The pause gives the sent part time to arrive before the test checks the status.
    QTest::qWait(200);
    return true;
  };

  TclDownLoader loader;
  Prepare(loader, server_.Url(QStringLiteral("/slow.bin")));
  // Start(true) returns at once, and the transfer continues while the test runs the event loop.
  loader.Start(true);
  EXPECT_EQ(loader.Status(), psProcess) << "Start returns at once";
  ASSERT_TRUE(partialDataArrived(1));
  ASSERT_EQ(loader.Status(), psProcess) << "still waiting for the rest";
  EXPECT_FALSE(Files().contains(QStringLiteral("data.bin"))) << "named only once complete";
  loader.Stop();
  EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, psTerminated}));
  EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
  // Running events briefly lets any late queued status arrive before the count is checked.
  QTest::qWait(50);
  EXPECT_EQ(statuses_.size(), 2u) << "nothing is reported after Stop";

  statuses_.clear();
  {
    // The loader is destroyed at the end of this block while its transfer is still waiting for
    // data.
    auto dying = std::make_unique<TclDownLoader>();
    Prepare(*dying, server_.Url(QStringLiteral("/slow.bin")));
    dying->Start(true);
    ASSERT_TRUE(partialDataArrived(2));
  }
  EXPECT_EQ(statuses_, std::vector<TclProcessStatus>{psProcess}) << "destruction reports nothing";
  EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
  ExpectMainThreadOnly();
}

TEST_F(DownLoaderTest, ATimeOutIsReportedAsAFailure) {
  server_.Serve(QStringLiteral("/silent"), {.body = "never sent", .silent = true});
  server_.Serve(QStringLiteral("/stalls"), {.body = Body(5000), .stallAfter = 100});
  for (const char* path : {"/silent", "/stalls"}) {
    SCOPED_TRACE(path);
    statuses_.clear();
    TclDownLoader loader;
    Prepare(loader, server_.Url(QString::fromLatin1(path)));
    // The limit is 300 ms. The check below allows 250 because the timer is coarse.
    loader.SetTimeOut(300);
    QElapsedTimer clock;
    clock.start();
    loader.Start(true);
    // The default wait of 5000 ms is far beyond the time-out, so a loader that ignores it fails
    // here.
    ASSERT_TRUE(WaitForEnd(loader));
    EXPECT_GE(clock.elapsed(), 250) << "not before the time-out (a coarse timer)";
    EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, psFailed}));
    EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
  }
  ExpectMainThreadOnly();
}

// The version file is small: a limit on the size ends an answer that is
// larger, whether its length is announced or not, before it is stored.
TEST_F(DownLoaderTest, AnAnswerOverTheSizeLimitIsRefusedAndLeavesNoFile) {
  // 2 << 20 is 2097152 bytes, 512 times the limit set below. The fitting body is exactly 4096
  // bytes, so an answer equal to the limit must be accepted.
  const QByteArray huge = Body(2 << 20);
  const QByteArray fits = Body(4096);
  server_.Serve(QStringLiteral("/announced"), {.body = huge});
  server_.Serve(QStringLiteral("/unannounced"), {.body = huge, .unannounced = true});
  server_.Serve(QStringLiteral("/fits"), {.body = fits, .unannounced = true});
  const FetchCase cases[] = {
      {server_.Url(QStringLiteral("/announced")), psErrors, {}},
      {server_.Url(QStringLiteral("/unannounced")), psErrors, {}},
      {server_.Url(QStringLiteral("/fits")), psSuccess, fits},
  };
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    // Each case starts with an empty folder, so a file left by an earlier case cannot pass as this
    // case's result.
    for (const QString& f : Files()) QFile::remove(QDir(folder_.path()).filePath(f));
    statuses_.clear();
    TclDownLoader loader;
    Prepare(loader, c.url);
    loader.SetMaxSize(4096);
    loader.Start(false);
    EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, c.result}));
    if (c.stored.isEmpty()) {
      EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
    } else {
      EXPECT_TRUE(Stored() == c.stored);
    }
  }
  ExpectMainThreadOnly();
}

// A byte now and then is not progress: the time-out ends the transfer as
// if nothing came.
TEST_F(DownLoaderTest, ATrickleEndsAtTheTimeOut) {
  // The 200-byte body takes about 200 × 40 = 8000 ms to arrive in full.
  server_.Serve(QStringLiteral("/trickle"), {.body = Body(200), .trickleMs = 40});
  TclDownLoader loader;
  Prepare(loader, server_.Url(QStringLiteral("/trickle")));
  loader.SetTimeOut(400);
  QElapsedTimer clock;
  clock.start();
  loader.Start(true);
  // The wait of 10000 ms outlasts the whole trickle. A loader that waits for every byte therefore
  // still ends here and is caught by the upper bound below, not by this wait.
  ASSERT_TRUE(WaitForEnd(loader, 10000));
  // The time-out is 400 ms, with 50 ms allowed for timer coarseness.
  EXPECT_GE(clock.elapsed(), 350);
  EXPECT_LT(clock.elapsed(), 200 * 40) << "it waited for the whole trickle";
  EXPECT_EQ(statuses_, (std::vector<TclProcessStatus>{psProcess, psFailed}));
  EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
  ExpectMainThreadOnly();
}

}  // namespace
