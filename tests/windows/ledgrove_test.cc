// ledgrove.exe itself under Wine: it takes the fixed port, opens its window through a stub
// Edge, answers the gate on loopback, hands a second start over to itself, and quits.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "http_client.h"
#include "platform_windows.h"
#include "winsupport.h"

namespace fs = std::filesystem;

namespace {

const std::string addr = "127.0.0.1:47936";

struct Started {
  HANDLE process = nullptr;
  ~Started() {
    if (!process) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  // The exit code once it has ended within `ms`, else -1.
  long waitExit(DWORD ms) {
    if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return long(code);
  }
};

bool launchHost(Started& s) {
  std::string exe = besideTests("ledgrove.exe");
  std::wstring line = commandLine(exe, {});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wide(exe).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  s.process = pi.hProcess;
  return true;
}

std::optional<ClientReply> call(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body = "") {
  return loopbackRequest(method, addr, target, body, headers, std::chrono::seconds(60), 1 << 24);
}

}  // namespace

TEST(Ledgrove, ServesOpensItsWindowHandsOverAndQuits) {
  TempFolder dir;
  EnvSaver saved({L"ProgramFiles(x86)"});
  fs::path edge = fs::path(wide(dir.path)) / L"Microsoft" / L"Edge" / L"Application";
  fs::create_directories(edge);
  fs::copy_file(fs::path(wide(besideTests("winstub.exe"))), edge / L"msedge.exe");
  SetEnvironmentVariableW(L"ProgramFiles(x86)", wide(dir.path).c_str());

  Started first;
  ASSERT_TRUE(launchHost(first));
  auto calls = waitForCalls(edge, 1);
  ASSERT_EQ(calls.size(), 1u) << "no main window was asked for";
  ASSERT_FALSE(calls[0].empty());
  EXPECT_EQ(calls[0].front(), "--app=http://" + addr + "/");
  ASSERT_GE(calls[0].size(), 7u);
  EXPECT_EQ(calls[0][6], "--window-size=1400,900");

  auto page = call("GET", "/", {});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("data-app=\"Tarvelin\""), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex("var TOKEN = \"([0-9a-f]{48})\"")));
  const std::string token = m[1];

  auto ping = call("POST", "/api/ping", {{"X-Token", token}}, "{}");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200) << ping->body;
  auto wrongToken = call("POST", "/api/ping", {{"X-Token", std::string(48, '0')}}, "{}");
  ASSERT_TRUE(wrongToken);
  EXPECT_EQ(wrongToken->status, 403);
  auto alive = call("GET", "/alive", {});
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 204);

  // A second start of the same build opens a window on the first and ends without serving.
  Started second;
  ASSERT_TRUE(launchHost(second));
  EXPECT_EQ(second.waitExit(120000), 0);
  calls = waitForCalls(edge, 2);
  ASSERT_EQ(calls.size(), 2u) << "the second start opened no window";
  for (const auto& c : calls) EXPECT_EQ(c.front(), "--app=http://" + addr + "/");

  auto quit = call("POST", "/api/quit", {{"X-Token", token}}, "{}");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quit->body.substr(0, quit->body.find_last_not_of("\r\n") + 1), "{\"ok\":true}");
  EXPECT_EQ(first.waitExit(60000), 0);
}
