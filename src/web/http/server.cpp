#include "web/http/server.h"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <thread>

#include "web/http/connection.h"
#include "web/http/server_core.h"

namespace reelwick::web::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Connections taken from the backlog at most per wake-up of the acceptor.
constexpr int kAcceptBatch = 64;

class Server::Impl {
 public:
  explicit Impl(ServerOptions options) : core(std::move(options)) {}

  detail::ServerCore core;

  MaybeError Start(std::uint16_t port);
  void Wait();
  void Shutdown();
  int Port() const { return port_.load(); }

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  boost::system::error_code Listen(std::uint16_t port, bool dual_stack);
  // The loop that the next accepted connection lives on; AdvanceLoop moves on to the next
  // loop once a connection has been taken, so connections are dealt out in turn even when
  // they arrive one per wake-up. Both run on the acceptor's loop only.
  asio::io_context& NextLoop() { return *loops_[next_loop_]; }
  void AdvanceLoop() { next_loop_ = (next_loop_ + 1) % loops_.size(); }
  void Accept();
  void OnAccept(boost::system::error_code ec, tcp::socket socket);
  void Admit(tcp::socket socket);
  // Whether the per-address bound applies to connections from address.
  bool Bounded(const std::string& address) const;
  // Asks the connection that has waited longest for its next request to close; false when
  // every connection is busy.
  bool EvictOldestIdle();
  // Memory given back once quiet (see ServerOptions::idle_release_delay): every answer and
  // every connection's end records the time and arms one timer if none is armed; when it
  // fires, the release happens if nothing happened since, otherwise it waits out the rest.
  void OnActivity();
  void ArmMemoryRelease(std::chrono::steady_clock::duration delay);
  void OnReleaseTimer();
  // Calls fn on every live connection.
  template <typename Fn>
  void ForEachConnection(Fn fn);

  std::mutex lifecycle_;  // serialises Start and Shutdown
  // One event loop per thread, each run by its own thread. A connection lives on one loop
  // for its whole life, so its handlers never run at the same time and need no strand, and
  // no event is handed from one thread to another. The acceptor and the timers live on the
  // first loop. The guards keep idle loops running until the shutdown.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<WorkGuard> keep_running_;
  std::size_t next_loop_ = 0;  // the acceptor's loop only
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> retry_timer_;
  std::unique_ptr<asio::steady_timer> release_timer_;  // on the acceptor's loop
  std::atomic<bool> release_armed_{false};
  std::atomic<std::chrono::steady_clock::rep> idle_since_{0};  // steady_clock ticks
  std::vector<std::thread> threads_;
  std::atomic<int> port_{-1};

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool running_ = false;
};

MaybeError Server::Impl::Start(std::uint16_t port) {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(state_mutex_);
    if (running_) return Error("server is already running");
  }
  // A peer that resets the connection while sendfile(2) writes would otherwise raise
  // SIGPIPE and end the process; every other write of the server passes MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);

  const int threads = std::max(1, core.options.threads);
  for (int i = 0; i < threads; ++i) {
    loops_.push_back(std::make_unique<asio::io_context>(/*concurrency_hint=*/1));
    keep_running_.push_back(asio::make_work_guard(*loops_.back()));
  }
  acceptor_ = std::make_unique<tcp::acceptor>(*loops_.front());
  retry_timer_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
  release_timer_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
  release_armed_ = false;
  core.on_activity = [this] { OnActivity(); };
  boost::system::error_code ec = Listen(port, /*dual_stack=*/true);
  if (ec == asio::error::address_family_not_supported) ec = Listen(port, false);
  if (ec) {
    acceptor_.reset();
    retry_timer_.reset();
    release_timer_.reset();
    keep_running_.clear();
    loops_.clear();
    return Error("listen tcp :" + std::to_string(port) + ": " + ec.message());
  }
  core.stopping = false;
  port_ = acceptor_->local_endpoint().port();
  {
    std::lock_guard lock(state_mutex_);
    running_ = true;
  }
  Accept();
  for (auto& loop : loops_) {
    threads_.emplace_back([&loop = *loop] { loop.run(); });
  }
  return std::nullopt;
}

boost::system::error_code Server::Impl::Listen(std::uint16_t port, bool dual_stack) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(dual_stack ? tcp::endpoint(asio::ip::address_v6::any(), port)
                                    : tcp::endpoint(asio::ip::address_v4::any(), port));
  if (acceptor_->is_open()) acceptor_->close(ec);
  acceptor_->open(endpoint.protocol(), ec);
  // IPv4 peers reach the IPv6 socket as ::ffff:a.b.c.d.
  if (!ec && dual_stack) acceptor_->set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor_->non_blocking(true, ec);  // for the batch of synchronous accepts
  return ec;
}

void Server::Impl::Accept() {
  acceptor_->async_accept(NextLoop(), [this](boost::system::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void Server::Impl::OnAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
  if (ec) {
    // Typically out of file descriptors: try again shortly instead of spinning.
    retry_timer_->expires_after(std::chrono::milliseconds(50));
    retry_timer_->async_wait([this](boost::system::error_code timer_ec) {
      if (!timer_ec && acceptor_->is_open()) Accept();
    });
    return;
  }
  if (core.stopping) return;  // the socket closes as it goes out of scope
  AdvanceLoop();
  Admit(std::move(socket));
  // Take whatever else is waiting in the backlog now: one accept per wake-up falls far
  // behind busy connections, and clients would wait in the backlog instead of being served.
  for (int i = 0; i < kAcceptBatch; ++i) {
    tcp::socket next(NextLoop());
    acceptor_->accept(next, ec);
    if (ec) break;  // would block (nothing waiting), or a failure the next wait reports
    AdvanceLoop();
    Admit(std::move(next));
  }
  Accept();
}

bool Server::Impl::Bounded(const std::string& address) const {
  const auto& exempt = core.options.unbounded_addresses;
  return std::find(exempt.begin(), exempt.end(), address) == exempt.end();
}

bool Server::Impl::EvictOldestIdle() {
  // Chosen by the connections' own clocks, which stay readable while one ends (its end
  // waits for this lock to unregister). Only the chosen one is locked, and it is released
  // after the lock: releasing the last reference ends the connection, which takes the lock.
  std::shared_ptr<detail::Connection> oldest;
  {
    std::lock_guard lock(core.mutex);
    const detail::ServerCore::Entry* chosen = nullptr;
    std::int64_t chosen_since = 0;
    for (const auto& [raw, entry] : core.connections) {
      std::int64_t since = raw->IdleSince();
      if (since != 0 && (chosen == nullptr || since < chosen_since)) {
        chosen = &entry;
        chosen_since = since;
      }
    }
    if (chosen != nullptr) oldest = chosen->connection.lock();
  }
  if (!oldest) return false;
  oldest->Evict();
  return true;
}

// Runs on the acceptor's loop only, so no other admission runs between a check and the
// registration (counts only fall meanwhile). A refused socket closes as it goes out of
// scope, leaving the others alone.
void Server::Impl::Admit(tcp::socket socket) {
  std::string address = detail::PeerAddress(socket);
  if (Bounded(address) && core.CountFrom(address) >= core.options.max_connections_per_address) {
    return;
  }
  if (core.ConnectionCount() >= core.options.max_connections && !EvictOldestIdle()) return;
  std::make_shared<detail::Connection>(std::move(socket), core, std::move(address))->Start();
}

void Server::Impl::OnActivity() {
  const auto delay = core.options.idle_release_delay;
  if (delay <= std::chrono::milliseconds::zero() || core.stopping) return;
  idle_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
  // Cheap when a timer is armed already: a busy server only stores the time.
  if (!release_armed_.exchange(true)) ArmMemoryRelease(delay);
}

void Server::Impl::ArmMemoryRelease(std::chrono::steady_clock::duration delay) {
  asio::post(release_timer_->get_executor(), [this, delay] {
    if (core.stopping) return;
    release_timer_->expires_after(delay);
    release_timer_->async_wait([this](boost::system::error_code ec) {
      if (!ec && !core.stopping) OnReleaseTimer();
    });
  });
}

void Server::Impl::OnReleaseTimer() {
  // Disarmed before the time is read, so activity after the read arms anew.
  release_armed_ = false;
  const auto idle_for = std::chrono::steady_clock::now().time_since_epoch() -
                        std::chrono::steady_clock::duration(idle_since_.load());
  const auto delay = std::chrono::steady_clock::duration(core.options.idle_release_delay);
  if (idle_for < delay) {
    // Requests were answered meanwhile: wait out the rest of the quiet time.
    if (!release_armed_.exchange(true)) ArmMemoryRelease(delay - idle_for);
    return;
  }
  if (core.options.release_memory) {
    core.options.release_memory();
  } else {
    malloc_trim(0);
  }
}

template <typename Fn>
void Server::Impl::ForEachConnection(Fn fn) {
  std::vector<std::shared_ptr<detail::Connection>> live;
  {
    std::lock_guard lock(core.mutex);
    for (auto& [raw, entry] : core.connections) {
      if (auto connection = entry.connection.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& connection : live) fn(*connection);
}

void Server::Impl::Shutdown() {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(state_mutex_);
    if (!running_) return;
  }
  core.stopping = true;
  port_ = -1;
  asio::post(acceptor_->get_executor(), [this] {
    boost::system::error_code ec;
    acceptor_->close(ec);
    retry_timer_->cancel();
    release_timer_->cancel();
  });
  ForEachConnection([](detail::Connection& c) { c.NotifyStopping(); });

  // Requests in progress may finish within the grace time; their connections close
  // after the answer since the server is stopping.
  {
    std::unique_lock lock(core.mutex);
    core.changed.wait_for(lock, core.options.shutdown_grace,
                          [this] { return core.connections.empty(); });
  }
  ForEachConnection([](detail::Connection& c) { c.ForceClose(); });

  // With the acceptor and every socket closed, each loop returns once its last handlers
  // have completed.
  keep_running_.clear();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  retry_timer_.reset();
  release_timer_.reset();
  acceptor_.reset();
  loops_.clear();
  {
    std::lock_guard lock(state_mutex_);
    running_ = false;
  }
  state_changed_.notify_all();
}

void Server::Impl::Wait() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [this] { return !running_; });
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  impl_->Shutdown();
}

Group& Server::Root() {
  return impl_->core.router.Root();
}

Group& Server::AddGroup(std::string_view prefix) {
  return impl_->core.router.NewGroup(nullptr, prefix);
}

void Server::BindHook(std::string_view pattern, Hook hook) {
  impl_->core.router.AddHook(std::string(pattern), std::move(hook));
}

MaybeError Server::AddStaticPath(std::string_view prefix, std::string_view folder) {
  return impl_->core.router.AddStaticPath(prefix, folder);
}

void Server::SetIndexFile(std::string name) {
  impl_->core.router.SetIndexFile(std::move(name));
}

void Server::SetStatusHandler(int status, Handler handler) {
  impl_->core.router.SetStatusHandler(status, std::move(handler));
}

MaybeError Server::Start(std::uint16_t port) {
  return impl_->Start(port);
}

void Server::Wait() {
  impl_->Wait();
}

MaybeError Server::Run(std::uint16_t port) {
  if (auto error = impl_->Start(port)) return error;
  impl_->Wait();
  return std::nullopt;
}

void Server::Shutdown() {
  impl_->Shutdown();
}

int Server::Port() const {
  return impl_->Port();
}

void Server::Dispatch(RequestContext& ctx) const {
  impl_->core.router.Dispatch(ctx);
}

}  // namespace reelwick::web::http
