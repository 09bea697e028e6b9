// Throttling of password guesses: failed logins are counted per client address, and an
// address that keeps failing is locked out for a time that doubles with every further
// failure. A correct password resets the address.
//
// The rules, for one address (IPv6 addresses count per /64 network, since one host owns a
// whole one; IPv4-mapped IPv6 addresses count as their IPv4 address):
//  - Up to kFailuresBeforeLock failures within kWindow are answered normally.
//  - The failure that reaches kFailuresBeforeLock locks the address for kFirstLock; while
//    locked, every attempt is refused without looking at the password.
//  - After a lock, each further failure locks again for twice the previous time, up to
//    kLongestLock.
//  - An address that stays quiet for kWindow after its last failure and lock is forgotten;
//    so is one that logs in.
// A client that guesses as fast as it can thus gets about ten guesses in its first minute
// and fewer than one per minute soon after. Everything arriving through the gateway's
// tunnel comes from 127.0.0.1 and shares that address's budget, while the owner's own
// network addresses keep theirs.
//
// The check, the password comparison and the count run under one lock, so parallel
// connections cannot slip extra guesses past a lock that is about to start. At most
// kMaxAddresses addresses are remembered; beyond that the least recently active one is
// dropped. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace reelwick::web {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kFailuresBeforeLock = 5;
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr std::chrono::seconds kFirstLock{2};
  static constexpr std::chrono::seconds kLongestLock{900};
  static constexpr std::size_t kMaxAddresses = 16384;

  // clock gives the current time; tests pass their own.
  explicit LoginThrottle(Clock clock = std::chrono::steady_clock::now);

  struct Verdict {
    enum class Kind { kRefused, kFailed, kAccepted };
    Kind kind = Kind::kRefused;
    // For kRefused: whole seconds until the address may try again (at least 1).
    std::int64_t retry_after = 0;
  };

  // One login attempt from address. Refused while the address is locked (password_matches
  // is not called); otherwise password_matches decides and the outcome is counted.
  Verdict Attempt(std::string_view address, const std::function<bool()>& password_matches);

  // The key under which address is counted ("203.0.113.9", "2001:db8:1:2::/64").
  static std::string AddressKey(std::string_view address);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    int recent_failures = 0;  // failures since window_start
    TimePoint window_start;
    int locks = 0;  // locks so far; each next one is twice as long
    TimePoint locked_until;
    TimePoint last_activity;
  };

  void RecordFailure(Entry& entry, TimePoint now) const;
  bool Forgettable(const Entry& entry, TimePoint now) const;
  void MakeRoom(TimePoint now);

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace reelwick::web
