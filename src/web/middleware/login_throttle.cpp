/*
 * Limits password guessing with one entry of counters and times per client address. Attempt drives
 * everything: it looks up the entry, refuses if it is locked, otherwise runs the password check
 * and then deletes or updates the entry. The private helpers touch entries_ without locking, so
 * they must be called with mutex_ held. The password callback also runs under that mutex and must
 * not call Attempt on the same object.
 */
#include "web/middleware/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace reelwick::web {

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

std::string LoginThrottle::AddressKey(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  static constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0,    0,
                                                               0, 0, 0, 0, 0xFF, 0xFF};
  char out[INET6_ADDRSTRLEN] = {};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    inet_ntop(AF_INET, bytes.data() + 12, out, sizeof out);
    return out;
  }
  // Clearing the last 8 bytes leaves the network: "2001:db8:1:2:a:b:c:d" becomes
  // "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
  return std::string(out) + "/64";
}

void LoginThrottle::RecordFailure(Entry& entry, TimePoint now) const {
  if (entry.recent_failures == 0 || now - entry.window_start >= kWindow) {
    entry.recent_failures = 0;
    entry.window_start = now;
  }
  ++entry.recent_failures;
  // The free failures apply only before the first lock; after it, a single failure locks again,
  // even in a new window.
  if (entry.locks == 0 && entry.recent_failures < kFailuresBeforeLock) return;
  // Locks last 2, 4, 8 seconds and so on; the ninth lasts 512, and the tenth would be 1024 but is
  // cut to 900. Capping the shift at 20 keeps the product from overflowing as locks grows.
  auto lock = kFirstLock * (std::int64_t{1} << std::min(entry.locks, 20));
  entry.locked_until = now + std::min<std::chrono::steady_clock::duration>(lock, kLongestLock);
  ++entry.locks;
}

bool LoginThrottle::Forgettable(const Entry& entry, TimePoint now) const {
  // Quiet time counts from the end of the lock if that is later, since a 900-second lock outlasts
  // the 600-second window.
  return now >= entry.locked_until &&
         now - std::max(entry.last_activity, entry.locked_until) >= kWindow;
}

void LoginThrottle::MakeRoom(TimePoint now) {
  std::erase_if(entries_, [&](const auto& item) { return Forgettable(item.second, now); });
  if (entries_.size() < kMaxAddresses) return;
  auto oldest = std::min_element(
      entries_.begin(), entries_.end(),
      [](const auto& a, const auto& b) { return a.second.last_activity < b.second.last_activity; });
  entries_.erase(oldest);
}

LoginThrottle::Verdict LoginThrottle::Attempt(std::string_view address,
                                              const std::function<bool()>& password_matches) {
  const std::string key = AddressKey(address);
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_();
  auto found = entries_.find(key);
  if (found != entries_.end() && Forgettable(found->second, now)) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found != entries_.end() && now < found->second.locked_until) {
    // Rounded up, so that a client waiting the stated time is not refused again: 1.2 seconds left
    // gives 2.
    auto left = std::chrono::ceil<std::chrono::seconds>(found->second.locked_until - now);
    return {Verdict::Kind::kRefused, std::max<std::int64_t>(1, left.count())};
  }
  if (password_matches()) {
    if (found != entries_.end()) entries_.erase(found);
    return {Verdict::Kind::kAccepted, 0};
  }
  // Entries are created only on failure, so successful logins take up no room.
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) MakeRoom(now);
    found = entries_.emplace(key, Entry{}).first;
  }
  // Refused attempts return before this line, so they neither extend a lock nor delay forgetting.
  found->second.last_activity = now;
  RecordFailure(found->second, now);
  return {Verdict::Kind::kFailed, 0};
}

}  // namespace reelwick::web
