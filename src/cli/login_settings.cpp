/*
 * Obtains a new password or authentication key and writes it with global::UpdateSettingsFile. Both
 * commands look up the settings places first, so a failure there ends the command before a
 * password is asked for. ChangePassword then reads, checks and hashes, ending with status 1 at the
 * first failure, and Report prints how the write went.
 */
#include "cli/login_settings.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "global/password_hash.h"
#include "global/settings_file.h"
#include "global/token.h"

namespace reelwick::cli {
namespace {

// Reads one line from standard input, without its line break.
Result<std::string> ReadLine() {
  std::string line;
  // End of input before any character is an error; an empty line passes here as an empty string
  // and is refused later by PasswordProblem.
  if (!std::getline(std::cin, line) && line.empty()) return Error("no password given");
  // std::getline removes only the line feed, so input with CR LF line ends would otherwise leave a
  // carriage return in the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Turns the terminal's echo off while it lives.
class NoEcho {
 public:
  NoEcho() {
    // Fails when standard input is not a terminal; active_ then stays false and the destructor
    // restores nothing.
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH drops input typed but not yet read, so keys pressed before echo went off do not
    // become part of the password.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

Result<std::string> Ask(const char* prompt) {
  std::cerr << prompt << std::flush;
  NoEcho quiet;
  Result<std::string> line = ReadLine();
  // With echo off the Enter key does not show either, so the line break is written here.
  std::cerr << "\n";
  return line;
}

void Report(const Result<std::optional<std::string>>& written, const std::string& what) {
  if (!written) {
    std::cerr << "reelwick: " << written.error().message() << "\n";
  } else {
    std::cout << "reelwick: " << what << " " << written->value_or("the settings file") << "\n";
  }
}

}  // namespace

std::optional<std::string> PasswordProblem(const std::string& password) {
  if (global::hasInvalidUTF8(password)) return "the password is not valid UTF-8 text";
  std::size_t characters = 0;
  // Counts every byte except UTF-8 continuation bytes, whose top two bits are 10. For "é", bytes
  // C3 A9, C3 & C0 is C0 and counts, A9 & C0 is 80 and does not: one character.
  for (unsigned char c : password) characters += (c & 0xC0) != 0x80 ? 1 : 0;
  if (characters < kMinPasswordLength) {
    return "the password must have at least " + std::to_string(kMinPasswordLength) + " characters";
  }
  if (characters > kMaxPasswordLength) {
    return "the password must have at most " + std::to_string(kMaxPasswordLength) + " characters";
  }
  return std::nullopt;
}

Result<std::string> ReadNewPassword() {
  // Piped input is returned unchecked; ChangePassword runs PasswordProblem on the result of either
  // route.
  if (!::isatty(STDIN_FILENO)) return ReadLine();
  Result<std::string> first = Ask("New web password: ");
  if (!first) return first;
  // Checked before the second prompt, so that an unacceptable password need not be typed twice.
  if (std::optional<std::string> problem = PasswordProblem(*first)) return Error(*problem);
  Result<std::string> second = Ask("Once more: ");
  if (!second) return second;
  if (*second != *first) return Error("the two passwords differ");
  return first;
}

int ChangePassword() {
  Result<global::SettingsPlaces> places = global::CurrentSettingsPlaces();
  // Carries a failure of places into password, so that the one test below covers both and *places
  // is read only when it holds a value.
  Result<std::string> password = places ? ReadNewPassword() : Result<std::string>(places.error());
  if (!password) {
    std::cerr << "reelwick: " << password.error().message() << "\n";
    return 1;
  }
  if (std::optional<std::string> problem = PasswordProblem(*password)) {
    std::cerr << "reelwick: " << *problem << "\n";
    return 1;
  }
  Result<std::string> hash = global::HashPassword(*password);
  if (!hash) {
    std::cerr << "reelwick: " << hash.error().message() << "\n";
    return 1;
  }
  Result<std::optional<std::string>> written = global::UpdateSettingsFile(
      *places, [&](const global::LoadedSettings&) -> std::optional<std::vector<global::KeyChange>> {
        // Both keys change in one update, the nullopt removing the plain password as the hash is
        // stored.
        return std::vector<global::KeyChange>{{"password_hash", *hash}, {"password", std::nullopt}};
      });
  Report(written, "the new web password is stored as a hash (every earlier login has ended) in");
  return written ? 0 : 1;
}

int LogoutAll() {
  Result<global::SettingsPlaces> places = global::CurrentSettingsPlaces();
  // Drawn before the update starts, so a failed draw returns with the settings file untouched.
  Result<std::string> key = places ? global::SaltE(16) : Result<std::string>(places.error());
  if (!key) {
    std::cerr << "reelwick: " << key.error().message() << "\n";
    return 1;
  }
  Result<std::optional<std::string>> written = global::UpdateSettingsFile(
      *places, [&](const global::LoadedSettings&) -> std::optional<std::vector<global::KeyChange>> {
        return std::vector<global::KeyChange>{{"authkey", *key}};
      });
  Report(written, "every login has ended: drew a new authentication key into");
  return written ? 0 : 1;
}

}  // namespace reelwick::cli
