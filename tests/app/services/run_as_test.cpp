// "VYRShellExecute" with a user and a password, in the real container: the program runs as that
// account only once the account's own authentication (PAM, through the helper beside the
// container) accepted the password, whoever runs the container. The accounts are made by the
// test (it needs root for that) with passwords it sets; a container run by an unprivileged
// account reaches the other account through the helper installed set-user-id root, and without
// that bit nothing runs. The program writes who it ran as into a file the test reads, and the
// file's owner is checked too; the password never reaches the container's log. The program
// runs in a PAM session of the account: a PAM configuration of the test's own (which only a
// root caller may name) shows the session's limits and environment reaching the program, and
// the session opened before it and closed after it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

// A local account with a password, removed with the object.
class Account {
 public:
  Account(const std::string& name, const std::string& password) : name_(name) {
    ok_ = RunTool({"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name}).status == 0;
    if (!ok_) return;
    const std::string file = "/tmp/vyrcc-chpasswd-" + name;
    vyr::testing::WriteFile(file, name + ":" + password + "\n");
    ok_ = RunTool({"/bin/sh", "-c", "/usr/sbin/chpasswd < " + file}).status == 0;
    fs::remove(file);
    struct passwd* entry = getpwnam(name.c_str());
    ok_ = ok_ && entry != nullptr;
    if (entry) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
    }
  }
  ~Account() { RunTool({"/usr/sbin/userdel", name_}); }
  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

 private:
  std::string name_;
  bool ok_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

constexpr char kPassword[] = "Cor-rect.horse-41";

// A PAM configuration of the helper's service in a folder of its own: the system's password
// check, and a session that sets a limit and a variable for `user` and notes when it opens and
// closes (in session.log). `authentication` replaces the password check.
std::string WritePamConfiguration(const vyr::testing::Scratch& dir, const std::string& user,
                                  const std::string& authentication = "auth required pam_unix.so") {
  const std::string pam = dir.File("pam");
  fs::create_directories(pam);
  vyr::testing::WriteFile(pam + "/vyrcc-run-as", authentication + "\naccount required pam_unix.so\n" +
                                                     "session required pam_limits.so conf=" + dir.File("limits.conf") +
                                                     "\nsession required pam_env.so readenv=0 conffile=" +
                                                     dir.File("env.conf") + "\nsession required pam_exec.so " +
                                                     dir.File("session.sh") + "\n");
  vyr::testing::WriteFile(dir.File("limits.conf"), user + " hard nofile 77\n" + user + " soft nofile 77\n");
  vyr::testing::WriteFile(dir.File("env.conf"), "VYR_SESSION_MARK DEFAULT=in-session\n");
  vyr::testing::WriteFile(dir.File("session.sh"), "#!/bin/sh\necho \"$PAM_TYPE $PAM_USER\" >> " + dir.File("session.log") + "\n");
  fs::permissions(dir.File("session.sh"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return pam;
}

// The page runs the program as `user` with each password and notes the answers.
std::string Page(const std::string& user, const std::string& out, const std::string& result) {
  return "var USER = '" + user + "', PASSWORD = '" + kPassword + "', OUT = '" + out + "', RESULT = " + ScriptPath(result) +
         ";\n" + R"js(
function run(user, password, name) {
  var script = '-c "id -un > ' + OUT + '/' + name + '; exit 3"';
  return VYRCC.VYRShellExecute(user, password, 'open', 'C:\\bin\\sh', script, '', 1, null, 1).join(':');
}
function ready() {
  var out = [run(USER, PASSWORD, 'right'), run(USER, 'wrong-' + PASSWORD, 'wrong'),
             run('no-such-account-vyr', PASSWORD, 'nobody'), run(USER, '', 'empty')];
  VYRCC.VYRWriteTextFile(RESULT, out.join(' '), 0);
  VYRCC.VYRCCExit(0);
}
)js";
}

class RunAs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making accounts needs root";
    target_ = std::make_unique<Account>("vyrtarget" + std::to_string(getpid() % 100000), kPassword);
    ASSERT_TRUE(target_->Ok());
    out_ = dir_.File("out");
    fs::create_directories(out_);
    fs::permissions(dir_.path, fs::perms::all);
    fs::permissions(out_, fs::perms::all);
  }
  // Checks what the page noted and what the program left.
  void ExpectRanAsTarget(const std::string& log) {
    EXPECT_EQ(ReadFile(dir_.File("result.txt")), "0:3 2:1326 2:1326 2:1326") << log;
    EXPECT_EQ(ReadFile(out_ + "/right"), target_->Name() + "\n");
    struct stat info {};
    ASSERT_EQ(stat((out_ + "/right").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, target_->Uid());
    for (const char* name : {"wrong", "nobody", "empty"}) EXPECT_FALSE(fs::exists(out_ + "/" + name)) << name;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
  }

  vyr::testing::Scratch dir_;
  std::string out_;
  std::unique_ptr<Account> target_;
};

TEST_F(RunAs, AContainerRunByRootChecksThePasswordToo) {
  vyr::testing::WriteApplication(dir_, Page(target_->Name(), out_, dir_.File("result.txt")));
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir_);
  EXPECT_EQ(run.code, 0) << run.err;
  ExpectRanAsTarget(run.log);
}

TEST_F(RunAs, TheProgramRunsInASessionOfTheAccountWithItsLimitsAndEnvironment) {
  const std::string pam = WritePamConfiguration(dir_, target_->Name());
  const std::string script = "var OUT = '" + out_ + "', RESULT = " + ScriptPath(dir_.File("result.txt")) + ";\n" + R"js(
function ready() {
  var line = '-c "(id -un; ulimit -n; echo $VYR_SESSION_MARK) > ' + OUT + '/session; exit 4"';
  var r = VYRCC.VYRShellExecute(')js" + target_->Name() + "', '" + kPassword + R"js(', 'open', 'C:\\bin\\sh', line, '', 1, null, 1);
  VYRCC.VYRWriteTextFile(RESULT, r.join(':'), 0);
  VYRCC.VYRCCExit(0);
}
)js";
  vyr::testing::WriteApplication(dir_, script);
  const vyr::testing::Finished run = vyr::testing::RunApplication(dir_, {"VYRCC_RUN_AS_PAM_DIR=" + pam});
  EXPECT_EQ(run.code, 0) << run.err;
  // The program's own exit code comes back through the helper, which waited for it.
  EXPECT_EQ(ReadFile(dir_.File("result.txt")), "0:4") << run.log;
  EXPECT_EQ(ReadFile(out_ + "/session"), target_->Name() + "\n77\nin-session\n");
  // Opened before the program ran, closed once it had ended (the container heard its end after).
  EXPECT_EQ(ReadFile(dir_.File("session.log")), "open_session " + target_->Name() + "\nclose_session " + target_->Name() + "\n");
}

TEST_F(RunAs, AnUnprivilegedContainerGoesThroughTheSetUserIdHelper) {
  Account caller("vyrcaller" + std::to_string(getpid() % 100000), "another-Pass-9");
  ASSERT_TRUE(caller.Ok());
  // The container and its helper, installed as a package would: the helper root's and
  // set-user-id.
  const std::string bin = dir_.File("bin");
  fs::create_directories(bin);
  vyr::test::CopyContainer(bin + "/vyrcc");
  fs::copy_file(std::string(VYR_BINARY_DIR) + "/app/vyrcc-run-as", bin + "/vyrcc-run-as");
  ASSERT_EQ(chown((bin + "/vyrcc-run-as").c_str(), 0, 0), 0);
  // The caller's own folders for what the container keeps.
  for (const char* sub : {"home", "run", "config", "cache", "data"}) {
    fs::create_directories(dir_.File(sub));
    ASSERT_EQ(chown(dir_.File(sub).c_str(), caller.Uid(), caller.Gid()), 0);
  }
  ASSERT_EQ(chmod(dir_.File("run").c_str(), 0700), 0);
  vyr::testing::WriteApplication(dir_, Page(target_->Name(), out_, dir_.File("result.txt")));
  fs::permissions(dir_.File("Loader.html"), fs::perms::all);
  fs::permissions(dir_.File("Loader.def"), fs::perms::all);
  // A configuration that lets anyone in: a caller that is not root may not choose it.
  const std::string permissive = WritePamConfiguration(dir_, target_->Name(), "auth sufficient pam_permit.so");
  const std::vector<std::string> env = {"HOME=" + dir_.File("home"), "XDG_CONFIG_HOME=" + dir_.File("config"),
                                        "XDG_CACHE_HOME=" + dir_.File("cache"), "XDG_DATA_HOME=" + dir_.File("data"),
                                        "VYRCC_RUN_AS_PAM_DIR=" + permissive};
  auto run = [&](mode_t helperMode) {
    chmod((bin + "/vyrcc-run-as").c_str(), helperMode);
    const std::string log = dir_.File("home/run.log");
    vyr::test::Process p = vyr::test::StartProcess(
        dir_.path,
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(caller.Uid()), "--regid=" + std::to_string(caller.Gid()),
         "--init-groups", bin + "/vyrcc", "log(" + log + ")", "--msgbox-answer=ok", dir_.File("Loader.html")},
        env);
    std::string err;
    EXPECT_EQ(vyr::testing::FinishProcess(p, &err), 0) << err << ReadFile(log);
  };
  run(04755);
  ExpectRanAsTarget(ReadFile(dir_.File("home/run.log")));

  // Without the set-user-id bit the helper cannot become anyone: nothing runs.
  fs::remove(out_ + "/right");
  run(0755);
  EXPECT_EQ(ReadFile(dir_.File("result.txt")), "2:5 2:5 2:5 2:5");
  EXPECT_FALSE(fs::exists(out_ + "/right"));
}

}  // namespace
