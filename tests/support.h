// Test support: a host process of its own with private folders, and HTTP to it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One raw HTTP/1.1 exchange with 127.0.0.1:`port`; `host` empty sends no Host header.
std::optional<Reply> httpCall(int port, const std::string& method, const std::string& target,
                              const std::string& host, const std::string& body = "",
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

// A temporary folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// build/ledgrove started with its own HOME, XDG folders and PATH holding only `binDir`
// (stub browser and opener) and the system folders. Stopped with the object.
struct HostProcess {
  TempDir home;
  std::filesystem::path bin;  // stubs placed here are found first on PATH
  pid_t pid = -1;
  int port = 0;
  std::string token;

  HostProcess();
  ~HostProcess();
  // Starts the host. With `netns`, the caller runs it in a private network namespace
  // already (see `inNewNetns`). Waits until it answers and learns its port and token.
  bool start(std::vector<std::string> extraEnv = {});
  void stop();
  // Waits for the process to exit; gives its status or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool alive();
  std::string file(const std::string& rel) const;  // text of a file under HOME
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::optional<Reply> api(const std::string& method, const std::string& path, const std::string& body = "");
};

// Writes an executable shell script.
void writeScript(const std::filesystem::path& p, const std::string& text);
std::string readFile(const std::filesystem::path& p);
