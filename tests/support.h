// Test support: a host process of its own with private folders, and raw HTTP to it.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Moves this process into a network namespace of its own with only loopback up, so the
// fixed port belongs to the test. Call first thing in main, while single-threaded.
bool enterPrivateNetwork();

// Mounts a tmpfs of `size` (as mount's option takes it, "2m") at `dir`, in a mount namespace
// this process makes for itself on first use, so nothing outside ever sees it; host
// processes started afterwards share it. Gives an empty text, or why it could not be done.
std::string mountSmallDisk(const std::filesystem::path& dir, const std::string& size);
// Shows `content` in place of `file` (through `scratch`, a file of the test's own that holds
// it) to this process and the hosts it starts, in the mount namespace of mountSmallDisk.
// Gives an empty text, or why it could not be done.
std::string bindFile(const std::filesystem::path& file, const std::string& content,
                     const std::filesystem::path& scratch);
// Makes a disk mounted by mountSmallDisk read-only or writable again; false when it fails.
bool remountDisk(const std::filesystem::path& dir, bool readOnly);
// Unmounts it; what it held is gone.
void unmountDisk(const std::filesystem::path& dir);

// The environment entries that make a host's flushes fail, with an input/output error as a
// failing disk's, for every file whose full path matches a line of `list` (shell patterns
// where "*" also spans folders). The list is read at each flush, so a test can change it while
// the host runs; while it is missing nothing fails. Binds root as well.
std::vector<std::string> failingFlushes(const std::filesystem::path& list);
// The environment entries that run a host on libfaketime's clocks (`when` as FAKETIME takes
// it: "@2001-01-01 10:00:00" to start there, "+0 x10" to run ten times as fast), loaded into
// the host itself so that its process id stays its own; empty when libfaketime is missing.
std::vector<std::string> fakeTime(const std::string& when);
// The environment entries that make every netlink socket of a host fail to open, as in a
// sandbox that refuses them.
std::vector<std::string> withoutNetlink();

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One raw HTTP/1.1 exchange with 127.0.0.1:`port` over a fresh connection.
// `host` empty sends no Host header; `extra` is sent as header lines as they are.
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

void writeScript(const std::filesystem::path& p, const std::string& text);
// The start of a stub script that records its arguments in `log`, one per line, each
// invocation ended by a line "--" (what HostProcess::calls reads); more lines may follow.
std::string recorder(const std::filesystem::path& log);
std::string readFile(const std::filesystem::path& p);
// The lines of `text`, without their ends.
std::vector<std::string> splitLines(const std::string& text);
// What a shell command line prints on its standard output; empty if it cannot be started.
std::string commandOutput(const std::string& cmd);

// build/ledgrove with its own HOME and XDG folders and a PATH of `bin` (stub browser
// "chromium" and stub opener "xdg-open", both recording their arguments) and the system
// folders. A stub can be replaced or removed before start. Killed with the object.
struct HostProcess {
  TempDir home;
  std::filesystem::path bin;
  pid_t pid = -1;
  int port = 0;
  std::string token;
  // A program and its arguments that start the host in its place (another user's setpriv,
  // for one); empty starts it directly.
  std::vector<std::string> runAs;
  // Arguments the host is started with.
  std::vector<std::string> args;

  HostProcess();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts the host and waits until its main window was asked for and its page answers;
  // learns port and token from them. `env` adds NAME=VALUE entries.
  bool start(const std::vector<std::string>& env = {});
  // Starts without waiting for anything. The host's standard error goes to HOME/stderr.log.
  void launch(const std::vector<std::string>& env = {});
  void kill();
  // The exit status once the process has ended, nullopt when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // A request with the right Host and token.
  std::optional<Reply> api(const std::string& method, const std::string& path,
                           const std::string& body = "");
  // Each recorded invocation of a stub: its arguments, one per entry.
  std::vector<std::vector<std::string>> calls(const std::string& stub) const;
  std::filesystem::path configDir() const { return home.path / "config" / "Tarvelin"; }
  std::filesystem::path docsDir() const { return home.path / "Documents" / "Ledgrove"; }
};

// A fixture whose suite shares one started host: derive the suite from it and use `host`.
class SharedHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = std::make_unique<HostProcess>();
    ASSERT_TRUE(host->start());
  }
  static void TearDownTestSuite() { host.reset(); }
  static inline std::unique_ptr<HostProcess> host;
};

// Points HOME and the XDG folders of the test process itself at a temporary folder while it
// lives, for host code called in-process; the old values come back afterwards.
struct PrivateHome {
  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;
  std::filesystem::path configDir() const { return dir.path / "config" / "Tarvelin"; }
  std::filesystem::path docsDir() const { return dir.path / "Documents" / "Ledgrove"; }
};
