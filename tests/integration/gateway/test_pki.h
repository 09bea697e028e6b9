// Certificates made at test time with the openssl command: a test CA, a server certificate
// for 127.0.0.1 and localhost signed by it, one for another name, a wildcard one for
// *.nodes.test, and a self-signed one that
// no trust store holds. The client trusts the CA through SSL_CERT_FILE, like an installation
// trusts its system store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "global/token.h"

namespace reelwick::gateway::testing {

class TestPki {
 public:
  TestPki() {
    dir_ = std::filesystem::temp_directory_path() / ("reelwick-pki-" + global::SaltE(8).value());
    std::filesystem::create_directories(dir_);
    Run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=Reelwick-Test-CA -keyout " +
        Path("ca.key") + " -out " + Path("ca.pem"));
    Issue("server", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    Issue("other", "subjectAltName=DNS:other.example");
    // A relay that serves every node at <id>.nodes.test, and its control connection at
    // 127.0.0.1.
    Issue("wild", "subjectAltName=DNS:*.nodes.test,DNS:nodes.test,IP:127.0.0.1");
    Run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        Path("self.key") + " -out " + Path("self.pem"));
  }
  ~TestPki() { std::filesystem::remove_all(dir_); }

  // Makes the CA the only trusted one for this process's TLS clients.
  void TrustCa() const { setenv("SSL_CERT_FILE", Path("ca.pem").c_str(), 1); }

  // "<name>.pem" and "<name>.key" for name in server, other, wild, self.
  std::string Cert(const std::string& name) const { return Path(name + ".pem"); }
  std::string Key(const std::string& name) const { return Path(name + ".key"); }
  std::string CaFile() const { return Path("ca.pem"); }

 private:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Issue(const std::string& name, const std::string& san) {
    std::ofstream(Path(name + ".ext")) << san << "\n";
    Run("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
        " -keyout " + Path(name + ".key") + " -out " + Path(name + ".csr"));
    Run("x509 -req -days 2 -in " + Path(name + ".csr") + " -CA " + Path("ca.pem") + " -CAkey " +
        Path("ca.key") + " -CAcreateserial -out " + Path(name + ".pem") + " -extfile " +
        Path(name + ".ext"));
  }

  // The arguments are this fixture's own (temporary paths without spaces), never outside
  // input, so the shell sees nothing it could misread.
  static void Run(const std::string& args) {
    std::string command = "openssl " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::filesystem::path dir_;
};

}  // namespace reelwick::gateway::testing
