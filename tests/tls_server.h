// Test fixture: a certificate authority made with the openssl command at test time, and a
// small HTTPS server on 127.0.0.1 (Asio over OpenSSL, Beast for HTTP) whose answer the
// test sets per path. The server is compiled once, in tls_server.cc.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

// Keys and certificates in a folder of their own. The authority's certificate is what
// the client under test is told to trust.
struct TestCA {
  TempDir dir;
  std::filesystem::path ca = dir.path / "ca.pem";
  bool made = false;

  struct Identity {
    std::filesystem::path cert, key;
  };

  TestCA() {
    made = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
               " -subj /CN=Ledgrove-test-CA -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign -keyout " + path("ca.key") + " -out " + ca.string());
  }

  // A server identity for `altNames` (as "DNS:localhost,IP:127.0.0.1"), signed by this
  // authority, or signed by itself when `byCA` is false.
  Identity issue(const std::string& stem, const std::string& altNames, bool byCA = true) {
    Identity id{dir.path / (stem + ".pem"), dir.path / (stem + ".key")};
    std::ofstream(dir.path / (stem + ".ext"))
        << "subjectAltName=" << altNames << "\nextendedKeyUsage=serverAuth\n";
    std::string ext = path(stem + ".ext");
    if (byCA) {
      made = made &&
             run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
                 stem + " -keyout " + id.key.string() + " -out " + path(stem + ".csr")) &&
             run("openssl x509 -req -days 2 -set_serial " + std::to_string(++serial) + " -in " +
                 path(stem + ".csr") + " -CA " + ca.string() + " -CAkey " + path("ca.key") +
                 " -extfile " + ext + " -out " + id.cert.string());
    } else {
      made = made && run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                         " -subj /CN=" + stem + " -addext subjectAltName=" + altNames +
                         " -keyout " + id.key.string() + " -out " + id.cert.string());
    }
    return id;
  }

 private:
  int serial = 1;
  std::string path(const std::string& name) const { return (dir.path / name).string(); }
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// What the server sends for one path.
struct Answer {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::chrono::milliseconds before{0};  // silence before the header
  std::chrono::milliseconds drip{0};    // when set, the body goes one byte per pause
};

// One connection, one request, one answer, then the connection is closed.
class TlsServer {
 public:
  struct Seen {
    std::string target, host, cacheControl, sni;
  };

  explicit TlsServer(const TestCA::Identity& id);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const;
  // The root of this server by the name its certificate carries.
  std::string root() const { return "https://localhost:" + std::to_string(port()) + "/"; }

  void answer(const std::string& path, Answer a);
  // Accepted connections that never get a TLS handshake from the server.
  void silent(bool on);
  int hits(const std::string& target);
  std::vector<Seen> seen();

 private:
  struct State;
  std::unique_ptr<State> s_;
};
