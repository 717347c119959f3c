// nullifex-cli given what it must not trust: a desktop user's folders when
// it runs as root, a clean sample in the folder it is started from, and
// labels and drive-map paths full of terminal control sequences.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/fixtures/DesktopServices.h"
#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string Cli() { return NFX_CLI_PATH; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every entry below `root`: a link as "-> target", a file as its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string path = e.path().string();
    if (e.is_symlink()) {
      entries[path] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      entries[path] = fixtures::ReadFile(path);
    } else {
      entries[path] = "(folder)";
    }
  }
  return entries;
}

// Root started with a desktop user's environment (sudo -E) takes neither
// that user's settings, nor drive map, nor log folder: the user's folder
// has links planted at every name root could write, and root's run leaves
// every link target byte for byte as it was. Root's own home is a tmpfs in
// a mount namespace of the run's own, holding root's drive map and
// settings that (by mistake) point the log at the user's folder.
TEST(UntrustedInput, RootUsesNoFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run as root needs root";
  fixtures::TestUser user;
  std::string error;
  ASSERT_TRUE(fixtures::EnsureTestUser("nfx-desktop-test", user, error)) << error;
  fixtures::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  // What the links point at: files only root may write.
  const std::string targets = dir.File("targets");
  fs::create_directories(targets);
  std::map<std::string, std::string> kept;
  for (const char* name : {"ld.so.preload", "shadow", "config", "log"}) {
    kept[targets + "/" + name] = std::string("root's own ") + name + " file\n";
    ASSERT_TRUE(fixtures::WriteFile(targets + "/" + name, kept[targets + "/" + name]));
  }
  const std::string victim = dir.File("victim.img");
  const std::string own = dir.File("own.img");
  ASSERT_TRUE(fixtures::MakeFloppy(victim, "VICTIM", &error)) << error;
  ASSERT_TRUE(fixtures::MakeFloppy(own, "ROOTOWN", &error)) << error;
  kept[victim] = fixtures::ReadFile(victim);

  // The desktop user's folders.
  const std::string home = dir.File("home");
  const std::string config = home + "/config/Ostrand";
  fs::create_directories(config);
  fs::create_directories(home + "/logs");
  fs::create_directories(home + "/data");
  fs::create_directories(home + "/runtime");
  const std::string key = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ostrand\\NF1]\n\"LogEnabled\"=dword:00000001\n"
                          "\"LogLoc\"=\"" + home + "/logs\"\n";
  ASSERT_TRUE(fixtures::WriteFile(config + "/NF1.reg", key + "a damaged line\n"));
  ASSERT_TRUE(fixtures::WriteFile(config + "/drives.conf", "E: removable " + victim + "\n"));
  fs::create_symlink(targets + "/ld.so.preload", config + "/NF1.reg.tmp");
  fs::create_symlink(targets + "/shadow", config + "/NF1.reg.lock");
  fs::create_symlink(targets + "/config", config + "/NF1.reg.damaged");
  fs::create_symlink(targets + "/log", home + "/logs/Log.txt");
  ASSERT_TRUE(fixtures::RunTool({"chown", "-hR", std::to_string(user.uid) + ":" + std::to_string(user.gid), home})
                  .ok());
  const auto homeBefore = Snapshot(home);

  // Root's own home, copied into the run's private /root.
  const std::string stage = dir.File("root-home");
  fs::create_directories(stage + "/.config/Ostrand");
  ASSERT_TRUE(fixtures::WriteFile(stage + "/.config/Ostrand/drives.conf", "E: removable " + own + "\n"));
  ASSERT_TRUE(fixtures::WriteFile(stage + "/.config/Ostrand/NF1.reg", key));

  const std::string environment = "env HOME=" + home + " XDG_CONFIG_HOME=" + home + "/config XDG_DATA_HOME=" + home +
                                  "/data XDG_RUNTIME_DIR=" + home + "/runtime ";
  const std::string script = "mount --make-rprivate / && mount -t tmpfs -o mode=0700 tmpfs /root && cp -a " + stage +
                             "/. /root/ || exit 99\n" + environment + Cli() + " drives E:\n" + environment + Cli() +
                             " verify E:\necho '--- root log'\ncat /root/.local/share/Nullifex/Log.txt\n";
  const auto run = fixtures::RunTool({"unshare", "-m", "sh", "-c", script});
  ASSERT_NE(run.exitCode, 99) << run.output;
  const std::string& out = run.output;

  // Root's own drive map and log.
  EXPECT_NE(out.find("ROOTOWN"), std::string::npos) << out;
  EXPECT_EQ(out.find("VICTIM"), std::string::npos) << "the user's drive map was used\n" << out;
  const size_t log = out.find("--- root log");
  ASSERT_NE(log, std::string::npos) << out;
  EXPECT_NE(out.find("Operation: Verify that drive E:", log), std::string::npos) << "root's log is in root's folder\n"
                                                                                 << out;
  // Said once for each folder, though each run looks them up many times.
  EXPECT_EQ(Count(out, "runs as root: the settings folder " + config + " "), 2u) << out;  // one a run
  EXPECT_EQ(Count(out, "runs as root: the log folder " + home + "/logs "), 1u) << out;
  EXPECT_NE(out.find("root's own /root/.config/Ostrand is used instead"), std::string::npos) << out;

  // Nothing of the user's was touched or followed.
  for (const auto& [path, bytes] : kept) EXPECT_EQ(fixtures::ReadFile(path), bytes) << path;
  EXPECT_EQ(Snapshot(home), homeBefore);
}

// The verify's clean sample is the program's own: a CleanData.dat in the
// folder nullifex-cli is started from does not make a leftover clean, and
// the one in the program's data folder (<prefix>/share/nullifex beside
// <prefix>/bin) is used.
TEST(UntrustedInput, TheCleanSampleComesFromTheProgramsDataFolderOnly) {
  fixtures::TempDir dir;
  const std::string image = dir.File("ntfs.img");
  // An NTFS volume of 512-byte clusters (blocks the sample can hold) with
  // one sector of leftover data in its free space.
  ASSERT_TRUE(fixtures::MakeZeroImage(image, 12ull << 20));
  const auto format = fixtures::RunTool({"mkntfs", "-F", "-Q", "-q", "-c", "512", "-L", "CLEANED", image});
  ASSERT_TRUE(format.ok()) << format.output;
  std::string leftover;
  while (leftover.size() < 512) leftover += "LEFTOVER-SECRET-";
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((10ll << 20) + 7 * 512);
    f.write(leftover.data(), 512);
    ASSERT_TRUE(f.good());
  }
  std::string sample;
  for (int i = 0; i < 5; ++i) sample += leftover;
  fixtures::DriveMap map({{'E', "removable", image}});

  const std::string prefix = dir.File("prefix");
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share/nullifex");
  fs::copy_file(Cli(), prefix + "/bin/nullifex-cli");
  const std::string started = dir.File("started-here");
  fs::create_directories(started);
  ASSERT_TRUE(fixtures::WriteFile(started + "/CleanData.dat", sample));

  const auto fromHere = fixtures::RunTool({"sh", "-c", "cd '" + started + "' && exec '" + prefix + "/bin/nullifex-cli' verify E:"});
  EXPECT_EQ(fromHere.exitCode, 1) << fromHere.output;
  EXPECT_NE(fromHere.output.find("(1 dirty sectors)"), std::string::npos) << fromHere.output;

  ASSERT_TRUE(fixtures::WriteFile(prefix + "/share/nullifex/CleanData.dat", sample));
  const auto withOwn = fixtures::RunTool({"sh", "-c", "cd / && exec '" + prefix + "/bin/nullifex-cli' verify E:"});
  EXPECT_EQ(withOwn.exitCode, 0) << withOwn.output;
  EXPECT_NE(withOwn.output.find("Report:         100% clean"), std::string::npos) << withOwn.output;
}

// A label and a drive-map path full of control sequences (clear the
// screen, set the title, write the clipboard) reach the terminal as
// escapes, never as the bytes themselves, wherever the CLI prints them.
TEST(UntrustedInput, ControlBytesFromTheMediumAndTheMapArePrintedAsEscapes) {
  fixtures::TempDir dir;
  const std::string floppy = dir.File("floppy.img");
  std::string error;
  ASSERT_TRUE(fixtures::MakeFloppy(floppy, "DEMO", &error)) << error;
  // The label in the boot sector and in the root folder's label entry.
  const std::string label = "\x1b[2J\x1b]0;X\x07 ";
  {
    std::fstream f(floppy, std::ios::in | std::ios::out | std::ios::binary);
    for (long at : {43l, 19l * 512}) {
      f.seekp(at);
      f.write(label.data(), 11);
    }
    ASSERT_TRUE(f.good());
  }
  const std::string odd = dir.File(std::string("map\x1b]52;c;aGk=\x07") + "\x9b" + "31m");
  fs::create_directories(odd);
  ASSERT_TRUE(fixtures::MakeZeroImage(odd + "/disk.img", 1 << 20));
  fixtures::DriveMap map({{'A', "removable", floppy}, {'E', "fixed", odd + "/disk.img"}});

  const auto drives = fixtures::RunTool({Cli(), "drives", "A:", "E:"});
  ASSERT_EQ(drives.exitCode, 0) << drives.output;
  const auto verify = fixtures::RunTool({Cli(), "verify", "A:"});
  const auto wipe = fixtures::RunTool({"sh", "-c", "echo n | '" + Cli() + "' wipe E:"});
  for (const auto* r : {&drives, &verify, &wipe}) {
    for (char c : r->output) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\r') || b == 0x7f || b == 0x9b) << "raw byte " << int(b) << " in\n"
                                                                                    << r->output;
    }
  }
  EXPECT_NE(drives.output.find("A:     removable  \\x1b[2J\\x1b]0;X\\x07 FAT"), std::string::npos) << drives.output;
  EXPECT_NE(drives.output.find("map\\x1b]52;c;aGk=\\x07\\x9b31m/disk.img"), std::string::npos) << drives.output;
  EXPECT_NE(verify.output.find("Drive Label:    \\x1b[2J\\x1b]0;X\\x07"), std::string::npos) << verify.output;
  // The wipe's confirmation names the image by its path.
  EXPECT_NE(wipe.output.find("map\\x1b]52;c;aGk=\\x07\\x9b31m/disk.img"), std::string::npos) << wipe.output;
}

}  // namespace
