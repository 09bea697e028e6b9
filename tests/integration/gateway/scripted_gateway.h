// A scripted peer for the control connection: a TLS WebSocket server on loopback that
// answers each announcement with the next step of a script (a text, after an optional delay,
// or closing the connection without an answer), and a plain TCP listener that counts the
// tunnels connecting to it. The real relay never sends garbage; this peer does, on purpose.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelwick::gateway::testing {

struct Step {
  std::string answer;                  // sent as one text message
  std::chrono::milliseconds delay{0};  // before answering
  bool close = false;                  // close the connection instead of answering
};

class ScriptedGateway {
 public:
  // Serves with the certificate; steps are used in order, the last one then repeats.
  ScriptedGateway(const std::string& cert, const std::string& key, std::vector<Step> steps);
  ~ScriptedGateway();

  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  std::vector<std::string> Announcements() const;
  // The Authorization header of the latest connection's upgrade; empty without one.
  std::string Authorization() const;

 private:
  void Serve();
  Step NextStep();

  struct State;
  std::unique_ptr<State> state_;
  std::deque<Step> steps_;
  mutable std::mutex mutex_;
  std::vector<std::string> announcements_;
  std::string authorization_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// Accepts TCP connections on 127.0.0.1 and holds them open, counting them.
class CountingListener {
 public:
  CountingListener();
  ~CountingListener();
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace reelwick::gateway::testing
