// The user's own settings and the login settings, from the outside: the real program's first
// start as a fresh user (and as a second user of the machine), `reelwick password` and
// `reelwick logout-all` against a running program and its real web service, and the starts
// that must refuse.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "global/config.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/poll.h"
#include "support/ports.h"
#include "support/program_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace test = reelwick::test;
namespace config = reelwick::global::config;
using namespace std::chrono_literals;
using nlohmann::json;

// Sixteen characters, the same length the first-start tests expect of a drawn key. The logout-all
// test compares the file against it to see that the key was replaced.
constexpr const char* kKey = "Hv8qLw2nTc6yRb4k";
constexpr const char* kFirstPassword = "first password 1";

// The mask drops the file-type bits and keeps the permission, set-id and sticky bits, so a plain
// private file gives exactly 0600. A path that cannot be examined gives 0, which then fails the
// comparison in the caller.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A file that does not parse gives a null json and no failure of its own, so a caller notices it
// only through the values it looks up.
json ReadToml(const fs::path& path) {
  auto tree = config::Parse(config::Format::kToml, test::ReadFile(path.string()));
  return tree ? *tree : json();
}

// Gives the same empty string for a missing key and for a value that is not a string: port = 9003
// reads as "". To tell those two apart, a test must ask config::Get as well.
std::string Text(const json& tree, const char* key) {
  const json* value = config::Get(tree, key);
  return value && value->is_string() ? value->get<std::string>() : "";
}

class LoginSettings : public testing::Test {
 protected:
  fs::path UserFile() const { return folders_.UserSettings() / "vidorra.toml"; }

  // The user's file with a port, the first password and a key, readable by the user alone.
  void WriteUserSettings(const std::string& extra = "") {
    fs::create_directories(folders_.UserSettings());
    // extra comes after the authkey line, so its keys belong to the [vidorra] table unless it
    // opens a table of its own.
    test::WriteFile(UserFile().string(), "[vidorra]\nport = " + std::to_string(port_) +
                                             "\npassword = \"" + kFirstPassword +
                                             "\"\nauthkey = \"" + kKey + "\"\n" + extra);
    // The mode is set by hand because a settings file with secrets that others can read makes the
    // program print a warning, which would get into the output of tests that are about something
    // else.
    fs::permissions(UserFile(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // Runs a command of the program to its end with input on its standard input; returns the
  // exit status and leaves what it wrote in output_.
  int Run(const std::vector<std::string>& args, const std::string& input = "",
          const test::Environment& env = {}) {
    // The input goes through a file, so the program meets the end of its input right after the
    // text. An empty input is thus an immediate end of file, not a wait for someone to type.
    const fs::path stdin_file = root_ / "stdin";
    test::WriteFile(stdin_file.string(), input);
    std::vector<std::string> argv{test::BuiltProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Environment all = folders_.Variables();
    all.insert(all.end(), env.begin(), env.end());
    test::Program program(argv, test::ProgramOutput(root_ / "run.out", root_ / "run.err"), all, {},
                          stdin_file);
    // The output is collected only after the process has ended, so it is complete. Both streams
    // are joined, standard output first, so a check on output_ does not depend on which stream a
    // message went to. A run ended by a signal gives -1.
    const int status = program.Wait();
    output_ = program.Output() + program.Errors();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A start of the program that ends by itself: a conversion of a file that does not exist.
  int StartOnce(const test::Environment& env = {}) {
    // The conversion has nothing to work on, so a failing status alone says little about the
    // start. Callers look at output_ and at the files the start leaves behind.
    return Run({"convert", (root_ / "missing.mp4").string()}, "", env);
  }

  void StartHeadless() {
    // Unlike Run, this leaves the program running in program_, so that commands and requests can
    // act on it. The wait for the log line must stay, since callers send their first request as
    // soon as this returns.
    program_.emplace(std::vector<std::string>{test::BuiltProgram(), "--headless"},
                     test::ProgramOutput(root_ / "program.log"), folders_.Variables());
    ASSERT_TRUE(program_->WaitForOutput("running headless")) << program_->Output();
  }

  // Logs in; the login cookie's value, or empty when the login failed.
  std::string LogIn(const std::string& password) const {
    test::Reply answer = client_.Post("/api/v1/user/login", json{{"password", password}}.dump());
    const std::string cookie = answer.Header("Set-Cookie");
    // The body must match byte for byte, so an error reported inside an otherwise normal reply
    // also counts as a failed login.
    if (answer.body != R"({"code":0,"msg":"","data":{}})" || cookie.empty()) return "";
    // "auth_rvk=" is 9 characters long. In "auth_rvk=abc; Path=/" the semicolon is at 12, so 12 -
    // 9 = 3 characters are taken: "abc". With no semicolon the count is huge and substr takes the
    // rest of the header.
    return cookie.substr(9, cookie.find(';') - 9);
  }

  // An ended login gets a redirect to /login instead of the page, so any status but 200 counts as
  // logged out.
  bool LoggedIn(const std::string& token) const {
    return client_.Get("/", {"Cookie: auth_rvk=" + token}).status == 200;
  }

  // The order of these members matters: root_ is built from folder_, folders_ from root_, and
  // client_ from port_. Destruction runs backwards, so program_ goes while its folders are still
  // there.
  test::TempFolder folder_;
  fs::path root_{folder_.path()};
  test::ProgramFolders folders_{root_};
  int port_ = test::FreePort();
  test::HttpClient client_{port_};
  std::optional<test::Program> program_;
  std::string output_;
};

TEST_F(LoginSettings, FirstStartDrawsSecretsIntoTheUsersOwnFile) {
  StartOnce();
  ASSERT_TRUE(fs::exists(UserFile())) << output_;
  EXPECT_EQ(ModeOf(UserFile()), 0600u);
  EXPECT_EQ(ModeOf(folders_.UserSettings()), 0700u);
  const json tree = ReadToml(UserFile());
  const std::string password = Text(tree, "vidorra.password");
  EXPECT_EQ(password.size(), 10u);
  EXPECT_EQ(Text(tree, "vidorra.authkey").size(), 16u);
  EXPECT_NE(
      output_.find("drew a web password and an authentication key into " + UserFile().string()),
      std::string::npos)
      << output_;
  EXPECT_EQ(output_.find(password), std::string::npos) << "the log never shows the password";

  // The next start finds them and draws nothing.
  const std::string before = test::ReadFile(UserFile().string());
  // The file is compared as a whole, so even a rewrite that kept the same secrets but changed the
  // layout would show.
  StartOnce();
  EXPECT_EQ(test::ReadFile(UserFile().string()), before);
  EXPECT_EQ(output_.find("drew"), std::string::npos) << output_;
}

TEST_F(LoginSettings, TwoFirstStartsAtOnceShareOneSecret) {
  // Both programs are started before either is waited for, so they can meet while the settings
  // file does not exist yet. Each has its own output file, so that the two logs can be told apart.
  std::vector<std::unique_ptr<test::Program>> starts;
  for (int i = 0; i < 2; ++i) {
    starts.push_back(std::make_unique<test::Program>(
        std::vector<std::string>{test::BuiltProgram(), "convert", (root_ / "missing").string()},
        test::ProgramOutput(root_ / ("start" + std::to_string(i))), folders_.Variables()));
  }
  int drew = 0;
  for (auto& start : starts) {
    start->Wait();
    drew += start->Output().find("first start: drew") != std::string::npos ? 1 : 0;
  }
  // Two would mean that one start drew secrets although the other had already done so; none would
  // mean that neither reported it.
  EXPECT_EQ(drew, 1);
  const json tree = ReadToml(UserFile());
  EXPECT_EQ(Text(tree, "vidorra.password").size(), 10u);
  EXPECT_EQ(Text(tree, "vidorra.authkey").size(), 16u);
  // A default-made iterator is the end iterator, so this says that the folder is not empty.
  // Without it the loop below could pass by checking nothing.
  EXPECT_EQ(fs::directory_iterator(folders_.UserSettings()) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(folders_.UserSettings())) {
    EXPECT_EQ(entry.path().filename(), "vidorra.toml") << "no temporary file is left";
  }
}

// Runs argv as the user uid/gid with env; the exit status.
int RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const test::Environment& env,
          const fs::path& output) {
  pid_t child = ::fork();
  if (child == 0) {
    // The order is fixed: once setuid has given up root, the process may no longer change its
    // groups. 126 marks a failed change of user and 125 a program that did not exit normally.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    // The program is started from the child that has already changed user, so it and the files it
    // makes belong to that user while the test itself stays root.
    test::Program program(argv, test::ProgramOutput(output), env);
    const int status = program.Wait();
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LoginSettings, SecondUserGetsOtherSecretsAndCannotReadTheFirstUsers) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a second user of the machine needs root (useradd); running as uid "
                 << ::geteuid();
  }
  StartOnce();
  ASSERT_TRUE(fs::exists(UserFile())) << output_;
  // Only the file's and the folder's own modes keep the second user out.
  for (const fs::path& open : {root_, folders_.Home(), folders_.Home() / ".config"}) {
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  // The process id in the name keeps test runs going on at the same time from asking for the same
  // account.
  const std::string name = "rwtest" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("useradd --no-create-home --shell /usr/sbin/nologin " + name).c_str()), 0);
  // A failed ASSERT returns from the test at once, so the account is removed by a destructor. It
  // is declared only after useradd has succeeded.
  struct Cleanup {
    std::string name;
    ~Cleanup() { std::system(("userdel " + name).c_str()); }
  } cleanup{name};
  // The result points to static storage that a later lookup may overwrite, so no other getpwnam
  // call may come before the last use of user.
  const passwd* user = ::getpwnam(name.c_str());
  ASSERT_NE(user, nullptr);

  // The second user's own home and temporary folder, in a folder the user owns.
  const fs::path second = root_ / "second";
  // Parents come before their children, and each folder is made by root and then handed over.
  // Without the chown the second user could not write a settings file or a log here.
  for (const fs::path& dir :
       {second, second / "home", second / "home" / "Movies", second / "tmp"}) {
    fs::create_directories(dir);
    ASSERT_EQ(::chown(dir.c_str(), user->pw_uid, user->pw_gid), 0);
  }
  // Only the bundle is shared with the first user. The home and the temporary folder are the
  // second user's own, and the settings file is expected below that home.
  test::Environment env{{"REELWICK_BUNDLE", folders_.Bundle().string()},
                        {"REELWICK_HOME", (second / "home").string()},
                        {"XDG_CONFIG_HOME", ""},
                        {"TMPDIR", (second / "tmp").string()}};
  RunAs(user->pw_uid, user->pw_gid,
        {test::BuiltProgram(), "convert", (second / "missing.mp4").string()}, env,
        second / "tmp" / "log");
  const fs::path second_file = second / "home" / ".config" / "reelwick" / "vidorra.toml";
  ASSERT_TRUE(fs::exists(second_file)) << test::ReadFile((second / "tmp" / "log").string());
  EXPECT_EQ(ModeOf(second_file), 0600u);
  const json mine = ReadToml(UserFile());
  const json theirs = ReadToml(second_file);
  EXPECT_NE(Text(mine, "vidorra.password"), Text(theirs, "vidorra.password"));
  EXPECT_NE(Text(mine, "vidorra.authkey"), Text(theirs, "vidorra.authkey"));
  EXPECT_FALSE(Text(theirs, "vidorra.password").empty());

  // The second user cannot read the first user's file.
  pid_t reader = ::fork();
  if (reader == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
      ::_exit(2);
    // Only a refusal for lack of permission exits with 0. A successful open or another error, such
    // as a missing file, gives 1, and a failed change of user gives 2, so neither can pass for a
    // refusal.
    const int fd = ::open(UserFile().c_str(), O_RDONLY);
    ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "open must fail with EACCES";
}

TEST_F(LoginSettings, NewPasswordEndsEarlierLoginsOfTheRunningProgram) {
  WriteUserSettings();
  StartHeadless();
  const std::string before = LogIn(kFirstPassword);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(LoggedIn(before));

  const std::string next = "nouveau mot de passe ü 密码";  // non-ASCII works
  // The newline only ends the input line: the login further down sends the password without it and
  // must succeed.
  ASSERT_EQ(Run({"password"}, next + "\n"), 0) << output_;
  EXPECT_NE(output_.find(UserFile().string()), std::string::npos) << output_;
  const json tree = ReadToml(UserFile());
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(Text(tree, "vidorra.password_hash").rfind("scrypt$", 0), 0u);
  EXPECT_EQ(config::Get(tree, "vidorra.password"), nullptr) << "the clear password is gone";
  EXPECT_EQ(Text(tree, "vidorra.port"), "") << "other settings stay";
  EXPECT_NE(config::Get(tree, "vidorra.port"), nullptr);
  EXPECT_EQ(ModeOf(UserFile()), 0600u);

  // The running program takes it up within one second.
  EXPECT_TRUE(test::Eventually([&] { return !LoggedIn(before); }, 1s))
      << "a login from before the change is refused";
  // This comes after the wait above on purpose: the refused cookie is the sign that the new
  // settings are in use. Asked earlier, the old password might still be accepted.
  EXPECT_EQ(LogIn(kFirstPassword), "") << "the old password is refused";
  const std::string after = LogIn(next);
  ASSERT_FALSE(after.empty()) << "the new password logs in";
  EXPECT_TRUE(LoggedIn(after));
  EXPECT_FALSE(LoggedIn(before));

  const std::string log = program_->Output();
  EXPECT_NE(log.find("changed: every earlier login has ended"), std::string::npos) << log;
  EXPECT_EQ(log.find(kFirstPassword), std::string::npos);
  EXPECT_EQ(log.find(next), std::string::npos);

  // And at the next start.
  program_.reset();
  // A fresh process has no memory of the change, so both answers must now come from the settings
  // file. The login made after the change has to survive the restart.
  StartHeadless();
  EXPECT_FALSE(LoggedIn(before));
  EXPECT_TRUE(LoggedIn(after));
}

TEST_F(LoginSettings, LogoutAllEndsALiveSessionAndTheBrowserCanLogInAgain) {
  WriteUserSettings();
  StartHeadless();
  const std::string session = LogIn(kFirstPassword);
  ASSERT_TRUE(LoggedIn(session));

  ASSERT_EQ(Run({"logout-all"}), 0) << output_;
  EXPECT_NE(output_.find("every login has ended"), std::string::npos) << output_;
  EXPECT_NE(Text(ReadToml(UserFile()), "vidorra.authkey"), kKey);
  // The command is a separate process that changes the file, and the running program picks that up
  // a little later, hence the wait instead of a single check.
  EXPECT_TRUE(test::Eventually([&] { return !LoggedIn(session); }, 1s));

  // The browser with the ended login reaches the login page and is told to drop the cookie.
  const std::string cookie = "Cookie: auth_rvk=" + session;
  test::Reply home = client_.Get("/", {cookie});
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.Header("Location"), "/login");
  EXPECT_EQ(home.Header("Set-Cookie").rfind("auth_rvk=;", 0), 0u) << home.Header("Set-Cookie");
  // The login page has to open even with the dead cookie; a redirect here as well would send the
  // browser round in circles.
  EXPECT_EQ(client_.Get("/login", {cookie}).status, 200);
  const std::string again = LogIn(kFirstPassword);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(LoggedIn(again));
}

TEST_F(LoginSettings, PasswordCommandRefusesUnfitPasswords) {
  WriteUserSettings();
  const std::string before = test::ReadFile(UserFile().string());
  // Each input fails for one reason only. Nine times é is 18 bytes, so a count of bytes would let
  // it through; the text that is not UTF-8 starts with ten good letters, so its length is not the
  // cause; and 101 is one above the limit.
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"nothing", "", "no password given"},
      {"empty line", "\n", "at least 10 characters"},
      {"nine characters", "123456789\n", "at least 10 characters"},
      {"nine characters, not bytes", "ééééééééé\n", "at least 10 characters"},
      {"not UTF-8", "abcdefghij\xff\xfe\n", "not valid UTF-8"},
      {"longer than the login accepts", std::string(101, 'x') + "\n", "at most 100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run({"password"}, c.input), 1) << c.name;
    EXPECT_NE(output_.find(c.message), std::string::npos) << c.name << ": " << output_;
    // A refused password leaves the file as it was, which also lets all the cases share one
    // settings file.
    EXPECT_EQ(test::ReadFile(UserFile().string()), before) << c.name;
  }
}

TEST_F(LoginSettings, StartsThatRefuseOrWarn) {
  // A malformed hash: the start refuses and names the key.
  WriteUserSettings("password_hash = \"scrypt$ln=14$broken\"\n");
  EXPECT_NE(StartOnce(), 0);
  EXPECT_NE(output_.find("vidorra.password_hash"), std::string::npos) << output_;

  // A settings folder that cannot be made: the start refuses with the path and the cause, and
  // writes nothing.
  const fs::path blocked = root_ / "not-a-folder";
  // An ordinary file stands where the folder is expected, so making "reelwick" below it fails even
  // for root, whom permission bits would not stop.
  test::WriteFile(blocked.string(), "");
  EXPECT_NE(StartOnce({{"XDG_CONFIG_HOME", blocked.string()}}), 0);
  EXPECT_NE(output_.find("cannot create the settings folder " + (blocked / "reelwick").string()),
            std::string::npos)
      << output_;
  EXPECT_EQ(test::ReadFile(blocked.string()), "");

  // A file with secrets that others can read: one warning with the mend; it is still read.
  WriteUserSettings();
  // The read bits are added to the 0600 of WriteUserSettings, which gives 0644.
  fs::permissions(UserFile(), fs::perms::others_read | fs::perms::group_read,
                  fs::perm_options::add);
  StartOnce();
  const std::string mend = "chmod 600 " + UserFile().string();
  ASSERT_NE(output_.find(mend), std::string::npos) << output_;
  // The first and the last match are at the same place, so there is just one. The ASSERT before it
  // rules out that both are simply "not found".
  EXPECT_EQ(output_.find(mend), output_.rfind(mend)) << "once";
  EXPECT_NE(output_.find("`reelwick password`"), std::string::npos) << "a clear password";
  EXPECT_NE(output_.find("the web password is set in \"" + UserFile().string()), std::string::npos)
      << output_;
}

}  // namespace
