// What an ordinary user meets after one run of the program under sudo:
// root's password key (0600) beside the user's own settings, and root's
// settings file (0600) in the program folder or in the user's own folder.
// Each case runs in a forked child that has become another user, with no
// groups and no capabilities, so the system refuses it what it refuses that
// user. The child checks what it sees and reports every check that failed;
// the test fails with that report. Needs root to make "root's" files and to
// become the other user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/camera_dlg.h"
#include "app/camera_entry.h"
#include "app/tollvane_dlg.h"
#include "foundation/crypto.h"
#include "foundation/ini_file.h"
#include "foundation/message_texts.h"
#include "foundation/password_save_check.h"
#include "foundation/program_paths.h"
#include "foundation/settings.h"
#include "foundation/system_error_text.h"
#include "foundation/text.h"
#include "notify/mail_dlg.h"
#include "notify/mail_form.h"
#include "tests/support/other_user.h"
#include "tests/support/process.h"
#include "tests/support/window_driver.h"

namespace {

namespace fs = std::filesystem;

// An id without an account entry: the child is nobody the system knows
// more of than its number.
constexpr uid_t kUser = 4243;
constexpr uid_t kRoot = 0;

// The checks a child made that failed, one per line.
class Report {
 public:
  void Expect(bool ok, const std::string& what) {
    if (!ok) out_ << what << "\n";
  }
  void ExpectEq(const std::string& seen, const std::string& expected, const std::string& what) {
    if (seen != expected) out_ << what << ":\n  saw      \"" << seen << "\"\n  expected \"" << expected << "\"\n";
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

bool MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec && chown(path.c_str(), owner, owner) == 0 && chmod(path.c_str(), mode) == 0;
}

bool MakeFile(const std::string& path, const std::string& bytes, uid_t owner, mode_t mode) {
  return testutil::WriteFile(path, bytes) && chown(path.c_str(), owner, owner) == 0 &&
         chmod(path.c_str(), mode) == 0;
}

// The user's home under the test's folder, with root's key where the user's
// own key would be (what one run under sudo with HOME kept leaves).
struct UserHome {
  testutil::TempDir dir;
  std::string home = dir.File("camuser");
  std::string keyFolder = home + "/.local/share/Tollvane";
  std::string key = keyFolder + "/secret.key";
  std::string settingsFolder = home + "/.config/Tollvane/";

  bool Make(bool rootsKey) {
    if (chmod(dir.path().c_str(), 0755) != 0 || !MakeFolder(home, kUser, 0700)) return false;
    for (const std::string& folder : {home + "/.local", home + "/.local/share", home + "/.config"}) {
      if (!MakeFolder(folder, kUser, 0700)) return false;
    }
    if (!rootsKey) return true;
    return MakeFolder(keyFolder, kUser, 0700) && MakeFile(key, std::string(32, 'K'), kRoot, 0600);
  }
};

// Runs body as kUser (no groups, no capabilities), with HOME and the XDG
// folders in home and home as its working folder. Returns the child's
// report: empty when every check held.
std::string RunAsUser(const std::string& home, const std::function<std::string()>& body) {
  std::string report, why;
  const bool ran = testutil::RunAsOtherUser(
      kUser,
      [&] {
        if (chdir(home.c_str()) != 0) return "cannot enter " + home + ": " + strerror(errno);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        rtsp::SetSecretKeyPathForTesting("");
        return body();
      },
      report, why);
  return ran ? report : why;
}

// The screenshots a child saved in its home, moved to the build folder's.
void CollectScreenshots(const std::string& home) {
  std::error_code ec;
  fs::create_directories("screenshots", ec);
  for (const auto& entry : fs::directory_iterator(home + "/screenshots", ec)) {
    fs::copy_file(entry.path(), fs::path("screenshots") / entry.path().filename(),
                  fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << entry.path() << ": " << ec.message();
  }
}

// The refusal of root's key as the user is told it, in the UI language.
std::string RootsKeyRefusal(const std::string& key) {
  return rtsp::FormatStringUtf8(61279, key.c_str(), rtsp::FormatStringUtf8(61277, "root", 0u).c_str(),
                                rtsp::SystemErrorText(EACCES).c_str());
}

struct FileFacts {
  std::string bytes;
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const FileFacts&) const = default;
};

FileFacts Facts(const std::string& path) {
  FileFacts facts;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return facts;
  facts.bytes = testutil::ReadFile(path);
  facts.owner = st.st_uid;
  facts.mode = st.st_mode & 07777;
  return facts;
}

class OtherUsersFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make root's files and to become another user";
  }
};

// One password typed with root's key in place keeps every other change: the
// camera's settings, a camera added afterwards, the mail settings. The file
// keeps the password stored before; the typed one is never written in the
// clear; the user is told at once why it was not saved.
TEST_F(OtherUsersFiles, OnePasswordThatCannotBeSavedLosesNothingElse) {
  UserHome user;
  ASSERT_TRUE(user.Make(true));
  // The settings as a run with the user's earlier key left them: the camera
  // and mail passwords are stored under a key the user no longer has.
  AppSettings before;
  rtsp::CameraConfig gate = MakeDefaultCamera(1);
  gate.name = L"Gate";
  gate.url = "rtsp://admin:old-pass@192.0.2.10/stream1";
  gate.output = rtsp::Utf8ToWide(user.home) + L"/rec/Gate_%Y%m%d_%H%M_%S.ts";
  before.cameras = {gate};
  before.mail.user = "cam@example.net";
  before.mail.password = "old mail pass";
  rtsp::SetSecretKeyPathForTesting(user.dir.File("earlier") + "/secret.key");
  std::string error;
  ASSERT_TRUE(MakeFolder(user.settingsFolder, kUser, 0700));
  const std::string ini = user.settingsFolder + "Tollvane.ini";
  ASSERT_TRUE(before.Save(rtsp::Utf8ToWide(ini), error)) << error;
  ASSERT_EQ(chown(ini.c_str(), kUser, kUser), 0);
  const FileFacts rootsKey = Facts(user.key);

  const std::string report = RunAsUser(user.home, [&] {
    Report r;
    const std::string refusal = RootsKeyRefusal(user.key);
    AppSettings settings;
    std::wstring keptAs;
    std::string loadError;
    r.Expect(settings.Load(rtsp::Utf8ToWide(ini), keptAs, loadError) == SettingsLoadResult::Loaded, "load");
    if (settings.cameras.size() != 1) return r.Text() + "no camera loaded\n";
    r.ExpectEq(settings.cameras[0].passwordError, refusal, "why the stored camera password cannot be read");
    const std::string gateStored = settings.cameras[0].storedPassword;
    const std::string mailStored = settings.mail.storedPassword;
    r.Expect(!gateStored.empty() && !mailStored.empty(), "the stored texts are kept");

    // The camera settings dialog's OK with a new password.
    std::string kept;
    CameraEntry entry = CameraEntryFromConfig(settings.cameras[0], kept);
    entry.password = "typed-new";
    entry.retry = "9";
    rtsp::CameraConfig edited = settings.cameras[0];
    CameraEntryRefusal refused;
    const bool taken = CheckCameraEntry(entry, kept, {}, edited, refused);
    r.Expect(taken, "the entry is taken: " + refused.message);
    rtsp::PasswordSaveCheck check;
    std::string note;
    r.Expect(!check.MayClose("typed-new", note), "the first OK is held back");
    r.ExpectEq(note, rtsp::FormatStringUtf8(61300, refusal.c_str()), "what the dialog says");
    r.Expect(check.MayClose("typed-new", note), "OK again goes through");
    settings.cameras[0] = edited;
    settings.mail.password = "typed mail pass";

    std::vector<UnsavedPassword> unsaved;
    std::string saveError;
    bool saved = settings.Save(rtsp::Utf8ToWide(ini), saveError, &unsaved);
    r.Expect(saved, "the save after the edit: " + saveError);
    r.Expect(unsaved == std::vector<UnsavedPassword>{{-1, refusal}, {0, refusal}}, "the passwords not saved");
    // A camera added afterwards.
    rtsp::CameraConfig yard = MakeDefaultCamera(2);
    yard.name = L"Yard";
    yard.url = "rtsp://192.0.2.20/live";
    settings.cameras.push_back(yard);
    saved = settings.Save(rtsp::Utf8ToWide(ini), saveError, &unsaved);
    r.Expect(saved, "the save after the addition: " + saveError);

    // The next start.
    AppSettings next;
    r.Expect(next.Load(rtsp::Utf8ToWide(ini), keptAs, loadError) == SettingsLoadResult::Loaded, "reload");
    r.Expect(next.cameras.size() == 2, "both cameras are there at the next start");
    if (next.cameras.size() == 2) {
      r.Expect(next.cameras[1].name == L"Yard", "the added camera");
      r.Expect(next.cameras[0].retryDelaySec == 9, "the edit of the camera");
      r.ExpectEq(next.cameras[0].storedPassword, gateStored, "the camera password stored before");
    }
    r.ExpectEq(next.mail.storedPassword, mailStored, "the mail password stored before");
    const std::string bytes = testutil::ReadFile(ini);
    for (const char* secret : {"typed-new", "typed mail pass"}) {
      std::string utf16;
      for (const char* c = secret; *c; ++c) utf16 += std::string{*c, '\0'};
      r.Expect(bytes.find(utf16) == std::string::npos, std::string(secret) + " is in the file in the clear");
    }
    return r.Text();
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(Facts(user.key), rootsKey) << "root's key is left as it was";
}

// The camera and mail dialogs say it while they are open, under the password
// field, in both languages; OK again keeps the rest.
TEST_F(OtherUsersFiles, TheDialogsSayAtOnceThatTheTypedPasswordIsNotSaved) {
  UserHome user;
  ASSERT_TRUE(user.Make(true));
  const std::string report = RunAsUser(user.home, [&] {
    Report r;
    int argc = 1;
    char arg0[] = "other_users_files_test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
      testutil::ScopedUiLanguage ui(language);
      const std::string lang = language == rtsp::kLangJapanese ? "ja: " : "en: ";
      const std::string expected = rtsp::FormatStringUtf8(61300, RootsKeyRefusal(user.key).c_str());

      // Types the password, presses OK: held back with the note; OK again closes.
      auto typeAndConfirm = [&](QDialog& dialog, const QString& field, const std::string& name) {
        const std::string what = lang + name + ": ";
        dialog.show();
        dialog.findChild<QLineEdit*>(field)->setText("typed-new");
        dialog.accept();
        auto* note = dialog.findChild<QLabel*>("passwordNotSaved");
        r.Expect(dialog.isVisible() && dialog.result() != QDialog::Accepted, what + "stays open");
        r.Expect(note && note->isVisible(), what + "shows its note");
        if (note) r.ExpectEq(note->text().toStdString(), expected, what + "the note");
        r.Expect(testutil::SaveScreenshot(&dialog, name + "_password_not_saved"), what + "screenshot");
        dialog.accept();
        r.Expect(dialog.result() == QDialog::Accepted, what + "OK again closes it");
      };
      rtsp::CameraConfig camera = MakeDefaultCamera(1);
      camera.url = "rtsp://admin@192.0.2.10/stream1";
      camera.output = rtsp::Utf8ToWide(user.home) + L"/rec/Camera1_%Y%m%d_%H%M_%S.ts";
      CCameraDlg cameraDlg(camera, nullptr);
      typeAndConfirm(cameraDlg, QStringLiteral("1114"), "camera_dlg");
      r.Expect(cameraDlg.config.url == "rtsp://admin:typed-new@192.0.2.10/stream1", lang + "with the password in use");

      MailSettings mail;
      mail.user = "cam@example.net";
      CMailDlg mailDlg(mail, nullptr);
      typeAndConfirm(mailDlg, QString::number(rtsp::kMailPassword), "mail_dlg");
      r.Expect(mailDlg.settings.password == "typed-new", lang + "with the password in use");
    }
    return r.Text();
  });
  EXPECT_EQ(report, "");
  CollectScreenshots(user.home);
}

// Where the user's settings end up beside a settings file root left, and
// what the user is told. In the program folder, another user's file that
// this user cannot open is passed over for the user's own folder and left
// exactly as it is; one the user can read, or one of the user's own, is the
// user's settings file as before. In the user's own settings folder (the
// program folder being root's and empty), root's file is named with its
// owner and what to do: kept aside where the folder allows it, so the user
// starts anew, else nothing is saved over it; a settings folder root made
// for itself, which the user cannot even look into, is named instead. Root's
// password key lies beside the user's settings in every case (the run under
// sudo kept HOME); with no file of root's at all the user's start is a plain
// first start. Where the user's settings start anew, the first start's
// example camera is saved without a word about its password (no password
// the user gave) and comes back as the example.
enum class Outcome { kProgramFolder, kPassedOver, kKeptAside, kNotKeptAside, kFolderClosed, kFirstStart };

struct RootsFileCase {
  const char* what;
  bool inProgramFolder;          // else in the user's settings folder
  uid_t folderOwner, fileOwner;  // of the folder that holds the file, and of the file
  mode_t folderMode, fileMode;
  Outcome outcome;
};

const RootsFileCase kRootsFiles[] = {
    {"root's 0600 file in root's program folder (make run under sudo)", true, kRoot, kRoot, 0755, 0600,
     Outcome::kPassedOver},
    {"root's 0600 file in the user's program folder", true, kUser, kRoot, 0755, 0600, Outcome::kPassedOver},
    {"root's file the user can read", true, kRoot, kRoot, 0755, 0644, Outcome::kProgramFolder},
    {"the user's own file the user cannot read", true, kUser, kUser, 0755, 0000, Outcome::kProgramFolder},
    {"root's 0600 file in the user's own settings folder", false, kUser, kRoot, 0700, 0600, Outcome::kKeptAside},
    {"root's 0600 file in a settings folder root made open", false, kRoot, kRoot, 0755, 0600,
     Outcome::kNotKeptAside},
    {"root's 0600 file in a settings folder root made for itself (sudo with HOME kept)", false, kRoot, kRoot, 0700,
     0600, Outcome::kFolderClosed},
    {"no settings file of root's, only root's key", false, kUser, kUser, 0700, 0600, Outcome::kFirstStart},
};

// The user's home with root's key and root's file of c in place (and the
// program folder, root's and empty unless the file is in it).
struct RootsFileScene {
  UserHome user;
  std::string program = user.dir.File("program") + "/";
  std::string folder;  // where root's file is
  std::string rootsIni;

  bool Plant(const RootsFileCase& c) {
    folder = c.inProgramFolder ? program : user.settingsFolder;
    rootsIni = folder + "Tollvane.ini";
    const bool rootsFile = c.outcome != Outcome::kFirstStart;
    return user.Make(true) && MakeFolder(program, kRoot, 0755) && MakeFolder(folder, kRoot, 0755) &&
           (!rootsFile || MakeFile(rootsIni, rtsp::EncodeIniBytes(L"[General]\r\nCameraCount=0\r\n"), c.fileOwner,
                                   c.fileMode)) &&
           MakeFolder(folder, c.folderOwner, c.folderMode);
  }
};

// What the user is told when root's file is loaded from their own folder
// (kept: the name it was kept aside as), in the language in use.
std::string RootsFileRefusal(const RootsFileCase& c, const RootsFileScene& scene, const std::string& kept) {
  const std::string root = rtsp::FormatStringUtf8(61277, "root", 0u);
  const std::string denied = rtsp::SystemErrorText(EACCES);
  const std::string& rootsIni = scene.rootsIni;
  const std::string closedFolder = scene.folder.substr(0, scene.folder.size() - 1);
  switch (c.outcome) {
    case Outcome::kKeptAside:
      return rtsp::FormatStringUtf8(61303, rootsIni.c_str(), root.c_str(), denied.c_str(), kept.c_str(),
                                    ("sudo chown 4243 " + kept).c_str());
    case Outcome::kFolderClosed:
      return rtsp::FormatStringUtf8(61305, closedFolder.c_str(), root.c_str(), denied.c_str(),
                                    ("sudo chown -R 4243 " + closedFolder).c_str());
    case Outcome::kNotKeptAside:
      return rtsp::FormatStringUtf8(61304, rootsIni.c_str(), root.c_str(), denied.c_str(), denied.c_str(),
                                    ("sudo chown 4243 " + closedFolder + " " + rootsIni).c_str());
    default:
      return "";
  }
}

TEST_F(OtherUsersFiles, RootsSettingsFileIsNamedAndLeftWhole) {
  for (const RootsFileCase& c : kRootsFiles) {
    SCOPED_TRACE(c.what);
    RootsFileScene scene;
    ASSERT_TRUE(scene.Plant(c));
    const UserHome& user = scene.user;
    const std::string& program = scene.program;
    const std::string& rootsIni = scene.rootsIni;
    const FileFacts rootsFile = Facts(rootsIni);

    const std::string report = RunAsUser(user.home, [&] {
      Report r;
      PassedOverSettingsFile passedOver;
      const std::string chosen = rtsp::WideToUtf8(
          ChooseSettingsFolder(rtsp::Utf8ToWide(program), rtsp::Utf8ToWide(user.settingsFolder), &passedOver));
      if (c.outcome == Outcome::kProgramFolder) {
        r.ExpectEq(chosen, program, "the program folder");
        r.Expect(passedOver.path.empty(), "nothing passed over");
        return r.Text();
      }
      r.ExpectEq(chosen, user.settingsFolder, "the user's own folder");
      const std::string ownIni = user.settingsFolder + "Tollvane.ini";
      const std::string root = rtsp::FormatStringUtf8(61277, "root", 0u);
      const std::string denied = rtsp::SystemErrorText(EACCES);
      AppSettings settings;
      std::wstring keptAs;
      std::string error;
      const SettingsLoadResult loaded = settings.Load(rtsp::Utf8ToWide(ownIni), keptAs, error);
      const std::string kept = rtsp::WideToUtf8(keptAs);
      if (c.outcome == Outcome::kPassedOver || c.outcome == Outcome::kFirstStart) {
        if (c.outcome == Outcome::kPassedOver) {
          r.ExpectEq(rtsp::WideToUtf8(passedOver.path), rootsIni, "the file passed over");
          r.ExpectEq(PassedOverSettingsText(passedOver, rtsp::Utf8ToWide(ownIni)),
                     rtsp::FormatStringUtf8(61302, rootsIni.c_str(), root.c_str(), denied.c_str(), ownIni.c_str(),
                                            ("sudo chown 4243 " + rootsIni).c_str()),
                     "what the user is told");
        } else {
          r.Expect(passedOver.path.empty(), "nothing passed over");
        }
        // The user's own settings start there, are saved there with the
        // example camera, and are found there at the next start, root's file
        // still in place.
        r.Expect(loaded == SettingsLoadResult::Missing, "a first start");
        settings.cameras.push_back(MakeDefaultCamera(1));
        std::vector<UnsavedPassword> unsaved;
        const bool saved = settings.Save(rtsp::Utf8ToWide(ownIni), error, &unsaved);
        r.Expect(saved, "the user's settings are saved: " + error);
        r.Expect(unsaved.empty(), "the example camera's password is reported as not saved");
        r.ExpectEq(rtsp::WideToUtf8(ChooseSettingsFolder(rtsp::Utf8ToWide(program),
                                                         rtsp::Utf8ToWide(user.settingsFolder))),
                   user.settingsFolder, "the next start");
        AppSettings next;
        r.Expect(next.Load(rtsp::Utf8ToWide(ownIni), keptAs, error) == SettingsLoadResult::Loaded, "reload");
        r.ExpectEq(next.cameras.empty() ? "" : next.cameras[0].url, MakeDefaultCamera(1).url,
                   "the example camera at the next start");
        return r.Text();
      }
      r.Expect(passedOver.path.empty(), "nothing passed over");
      r.Expect(loaded == SettingsLoadResult::OtherUsers, "whose it is");
      r.ExpectEq(error, RootsFileRefusal(c, scene, kept), "what the user is told");
      if (c.outcome == Outcome::kKeptAside) {
        r.Expect(kept.rfind(rootsIni + ".unreadable-", 0) == 0, "kept aside as " + kept);
        return r.Text() + (kept.empty() ? "" : "kept:" + kept);
      }
      r.Expect(kept.empty(), "not kept aside");
      return r.Text();
    });
    // Root's settings are whole, where they were or under the name kept aside.
    std::string problems = report, keptAs = rootsIni;
    if (const size_t at = report.rfind("kept:"); at != std::string::npos) {
      keptAs = report.substr(at + 5);
      problems = report.substr(0, at);
    }
    EXPECT_EQ(problems, "");
    if (c.outcome != Outcome::kFirstStart) EXPECT_EQ(Facts(keptAs), rootsFile);
  }
}

// The main window at start says all this in a box, in both languages.
TEST_F(OtherUsersFiles, TheMainWindowSaysWhoseSettingsFileItIs) {
  struct Scene : RootsFileScene {
    const RootsFileCase* c = nullptr;
    std::string name;
    int language = rtsp::kLangEnglish;
  };
  // One case of each outcome the user is told of, and the first start.
  const struct {
    size_t index;
    const char* name;
  } shown[] = {{0, "settings_passed_over"},
               {4, "settings_of_another_kept_aside"},
               {5, "settings_of_another_not_kept"},
               {6, "settings_folder_of_another"},
               {7, "first_start"}};
  std::vector<std::unique_ptr<Scene>> scenes;
  for (int language : {rtsp::kLangEnglish, rtsp::kLangJapanese}) {
    for (const auto& one : shown) {
      auto scene = std::make_unique<Scene>();
      scene->c = &kRootsFiles[one.index];
      scene->name = one.name;
      scene->language = language;
      ASSERT_TRUE(scene->Plant(*scene->c)) << scene->c->what;
      scenes.push_back(std::move(scene));
    }
  }
  // The child writes its screenshots into the first scene's home.
  const std::string shots = scenes[0]->user.home;
  const std::string report = RunAsUser(shots, [&] {
    Report r;
    int argc = 1;
    char arg0[] = "other_users_files_test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    for (const auto& scene : scenes) {
      const Scene& s = *scene;
      testutil::ScopedUiLanguage ui(s.language);
      const std::string what = s.name + (s.language == rtsp::kLangJapanese ? " ja: " : " en: ");
      setenv("HOME", s.user.home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (s.user.home + "/.config").c_str(), 1);
      PassedOverSettingsFile passedOver;
      const std::wstring folder = ChooseSettingsFolder(rtsp::Utf8ToWide(s.program),
                                                       rtsp::Utf8ToWide(s.user.settingsFolder), &passedOver);
      auto dlg = std::make_unique<CTollvaneDlg>();
      dlg->SetSettingsFolderForTesting(folder, passedOver);
      dlg->OnInitDialog();
      auto* box = dlg->findChild<QMessageBox*>("settingsWarning");
      r.Expect((box != nullptr) == (s.c->outcome != Outcome::kFirstStart), what + "a box at start, if told");
      if (box) {
        const std::string text = box->text().toStdString();
        if (s.c->outcome == Outcome::kPassedOver) {
          r.ExpectEq(text, PassedOverSettingsText(passedOver, folder + L"Tollvane.ini"), what + "the box");
        } else {
          // The name root's file was kept aside as, if it was.
          std::string kept;
          std::error_code closed;  // a folder this user cannot read holds none
          for (const auto& e : std::filesystem::directory_iterator(s.folder, closed)) {
            if (e.path().filename().string().rfind("Tollvane.ini.unreadable-", 0) == 0) kept = e.path().string();
          }
          r.ExpectEq(text, RootsFileRefusal(*s.c, s, kept), what + "the box");
        }
        r.Expect(testutil::SaveScreenshot(box, "main_window_" + s.name), what + "screenshot");
        box->close();
      }
      dlg->Shutdown();
      // The settings started anew hold the example camera, whose password
      // nobody typed: the log says nothing of it (nor at the last save of the
      // shutdown), and it comes back as the example, which is not recorded.
      const std::string notSaved = rtsp::LoadStringUtf8(61301).substr(0, rtsp::LoadStringUtf8(61301).find('('));
      const std::string pane = dlg->findChild<QPlainTextEdit*>("1001")->toPlainText().toStdString();
      r.Expect(pane.find(notSaved) == std::string::npos, what + "the log says a password was not saved:\n" + pane);
      const Outcome outcome = s.c->outcome;
      if (outcome == Outcome::kPassedOver || outcome == Outcome::kKeptAside || outcome == Outcome::kFirstStart) {
        AppSettings saved;
        std::wstring keptAs;
        std::string error;
        r.Expect(saved.Load(folder + L"Tollvane.ini", keptAs, error) == SettingsLoadResult::Loaded,
                 what + "the new settings file: " + error);
        r.ExpectEq(saved.cameras.empty() ? "" : saved.cameras[0].url, MakeDefaultCamera(1).url,
                   what + "the example camera at the next start");
      }
    }
    return r.Text();
  });
  EXPECT_EQ(report, "");
  CollectScreenshots(shots);
}

}  // namespace
