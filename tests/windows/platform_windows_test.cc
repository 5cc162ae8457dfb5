// Tests of the Windows side of the platform layer, run under Wine: text conversion, argument
// quoting read back by CommandLineToArgvW, Edge's search order, folders, programs started
// with their arguments intact, the printer's time limit and the storage layer's file calls.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_windows.h"
#include "storage.h"
#include "winsupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> parse(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

}  // namespace

TEST(Text, RoundTripsThroughUtf16) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", L"\u05E9\u05DC\u05D5\u05DD"},  // Hebrew
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},                              // outside the basic plane
      {"a \xE2\x82\xAA \xF0\x90\x8D\x88!", L"a \u20AA \xD800\xDF48!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wide(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(narrow(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(wide("a\xFF" "b"), L"a\uFFFD" L"b");
}

TEST(CommandLine, EachArgumentComesBackWhole) {
  const std::vector<std::string> args = {
      "plain",
      "",
      "two words",
      "tab\there",
      "line\nbreak",
      "say \"hi\"",
      "\"",
      "\\",
      "trailing\\",
      "trailing space\\",
      "two\\\\",
      "with space\\\\",
      "a\\\"b",
      "a\\\\\"b c",
      "\\\\server\\share\\",
      "C:\\Program Files\\x\\",
      "--user-data-dir=C:\\Users\\\xD7\x90 \xD7\x91\\AppData\\Local\\Tarvelin\\window",
      "C:\\\xD7\xA7\xD7\x91\xD7\xA6\xD7\x99\xD7\x9D\\\xF0\x9F\x98\x80 file.pdf",
  };
  const std::string program = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  auto argv = parse(commandLine(program, args));
  ASSERT_EQ(argv.size(), args.size() + 1);
  EXPECT_EQ(narrow(argv[0]), program);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(argv[i + 1]), args[i]) << i;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"--no-first-run", L"--no-first-run"},
      {L"url.dll,FileProtocolHandler", L"url.dll,FileProtocolHandler"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quoteArgument(arg), quoted) << narrow(arg);
}

TEST(Paths, JoinWithOneBackslash) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"C:\\Program Files", "Microsoft\\Edge", "C:\\Program Files\\Microsoft\\Edge"},
      {"C:\\Program Files\\", "msedge.exe", "C:\\Program Files\\msedge.exe"},
      {"C:\\", "Tarvelin", "C:\\Tarvelin"},
      {"C:/Users/x/", "\\Tarvelin", "C:/Users/x\\Tarvelin"},
      {"\\\\server\\share", "f", "\\\\server\\share\\f"},
      {"", "name", "name"},
  };
  for (const auto& [dir, name, joined] : cases) EXPECT_EQ(joinWindows(dir, name), joined) << dir;
}

TEST(Paths, SystemProgramsComeFromTheSystemFolders) {
  wchar_t sys[MAX_PATH], win[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  GetWindowsDirectoryW(win, MAX_PATH);
  EXPECT_EQ(systemProgram("rundll32.exe"), narrow(sys) + "\\rundll32.exe");
  EXPECT_EQ(systemProgram("explorer.exe"), narrow(win) + "\\explorer.exe");
  EXPECT_TRUE(fs::exists(fs::path(wide(systemProgram("rundll32.exe")))));
}

// The three variables set to temporary folders, each of which may hold an Edge.
class EdgeSearch : public ::testing::Test {
 protected:
  const wchar_t* names[3] = {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"};
  TempFolder root;
  std::vector<std::string> dirs;
  EnvSaver saved{{L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}};

  void SetUp() override {
    for (const char* n : {"x86 \xD7\x90", "programs", "local \xF0\x9F\x98\x80"}) {
      dirs.push_back(root.path + "\\" + n);
      fs::create_directories(fs::path(wide(dirs.back())));
    }
    for (int i = 0; i < 3; ++i) SetEnvironmentVariableW(names[i], wide(dirs[i]).c_str());
  }
  std::string install(int i) {
    std::string exe = dirs[i] + "\\Microsoft\\Edge\\Application\\msedge.exe";
    fs::create_directories(fs::path(wide(exe)).parent_path());
    std::ofstream(fs::path(wide(exe))) << "stub";
    return exe;
  }
};

TEST_F(EdgeSearch, TakesTheFirstVariableThatLeadsToEdge) {
  EXPECT_EQ(edgePath(), "");
  std::string local = install(2);
  EXPECT_EQ(edgePath(), local);
  std::string programs = install(1);
  EXPECT_EQ(edgePath(), programs);
  std::string x86 = install(0);
  EXPECT_EQ(edgePath(), x86);
}

TEST_F(EdgeSearch, SkipsVariablesThatAreEmptyOrUnset) {
  std::string local = install(2);
  install(1);
  SetEnvironmentVariableW(names[0], nullptr);
  SetEnvironmentVariableW(names[1], L"");
  EXPECT_EQ(edgePath(), local);
  // A value with a trailing separator joins the same way.
  SetEnvironmentVariableW(names[2], wide(dirs[2] + "\\").c_str());
  EXPECT_EQ(edgePath(), local);
}

TEST_F(EdgeSearch, OpenAppStartsEdgeWithItsArgumentsInOrder) {
  std::string exe = install(0);
  fs::copy_file(fs::path(wide(besideTests("winstub.exe"))), fs::path(wide(exe)),
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(openApp("http://127.0.0.1:47936/", 1000, 800, false));
  auto calls = waitForCalls(fs::path(wide(exe)).parent_path(), 1);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> want = {"--app=http://127.0.0.1:47936/",
                                   "--user-data-dir=" + localDir() + "\\window",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-features=Translate",
                                   "--autoplay-policy=no-user-gesture-required",
                                   "--window-size=1000,800",
                                   "--disable-background-timer-throttling"};
  EXPECT_EQ(calls[0], want);
}

TEST_F(EdgeSearch, OpenAppWithoutEdgeSaysSo) {
  EXPECT_FALSE(openApp("http://127.0.0.1:47936/", 1400, 900, false));
}

TEST(Programs, ArgumentsReachTheProgramIntact) {
  TempFolder dir;
  std::string exe = dir.path + "\\bin \xD7\x91\xD7\x99\xD7\xAA\\stub \xF0\x9F\x98\x80.exe";
  fs::create_directories(fs::path(wide(exe)).parent_path());
  fs::copy_file(fs::path(wide(besideTests("winstub.exe"))), fs::path(wide(exe)));
  const std::vector<std::string> args = {
      "url.dll,FileProtocolHandler",
      "C:\\Users\\\xD7\x9E\xD7\xA9\xD7\xAA\xD7\x9E\xD7\xA9\\Documents\\Ledgrove\\"
      "\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 (2).pdf",
      "",
      "\\\\server\\share with space\\",
      "a\" & calc.exe & \"b",
      "--x=\"\\\"",
      "\xF0\x9F\x98\x80",
  };
  ASSERT_TRUE(startProgram(exe, args, true));
  auto calls = waitForCalls(fs::path(wide(exe)).parent_path(), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], args);
  EXPECT_FALSE(startProgram(dir.path + "\\missing.exe", {}, true));
}

TEST(Programs, RunWaitEndsTheTreePastItsLimit) {
  TempFolder dir;
  std::string stub = besideTests("winstub.exe");
  std::string pids = dir.path + "\\pids.txt";
  auto start = std::chrono::steady_clock::now();
  // The limit leaves a slow machine time to start both; the tree would sleep for a minute.
  EXPECT_FALSE(runWait(stub, {"--tree", pids}, std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(55));
  std::ifstream in(fs::path(wide(pids)));
  DWORD parent = 0, child = 0;
  ASSERT_TRUE(in >> parent >> child) << "the stub did not start its child in time";
  for (DWORD pid : {parent, child}) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) continue;  // gone already
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0) << pid << " still runs";
    CloseHandle(h);
  }
}

// The DevTools pipe's two ends reach the program as its C runtime's descriptors 3 and 4.
TEST(Programs, APipedProgramAnswersOnItsDescriptorsAndEnds) {
  using namespace std::chrono_literals;
  PipedProgram p;
  ASSERT_TRUE(p.start(besideTests("winstub.exe"), {"--pipe"}));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(p.send(std::string_view("one\0two\0", 8), deadline));
  std::string got;
  while (got.size() < 16 && p.receive(got, deadline) == PipedProgram::Got::data) {
  }
  EXPECT_EQ(got, std::string("got one\0got two\0", 16));
  EXPECT_TRUE(p.running());
  p.end();
  EXPECT_FALSE(p.running());
  EXPECT_EQ(p.receive(got, deadline), PipedProgram::Got::closed);

  // Silence is told apart from a closed pipe.
  ASSERT_TRUE(p.start(besideTests("winstub.exe"), {"--mute-pipe"}));
  ASSERT_TRUE(p.send(std::string_view("x\0", 2), std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(p.receive(got, std::chrono::steady_clock::now() + 300ms), PipedProgram::Got::late);
  EXPECT_FALSE(p.start("C:\\no such folder\\msedge.exe", {}));
}

TEST(Programs, RunWaitGivesWhetherItEndedInTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(runWait(besideTests("winstub.exe"), {"--exit"}, std::chrono::seconds(120)));
  // Back when it ended, not at the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
  EXPECT_FALSE(runWait("C:\\no such folder\\msedge.exe", {}, std::chrono::seconds(1)));
}

TEST(Folders, AreFoundAndAbsolute) {
  auto absolute = [](const std::string& p) {
    return p.size() > 3 && p[1] == ':' && p[2] == '\\';
  };
  std::string docs = documentsDir();
  EXPECT_TRUE(absolute(docs)) << docs;
  EXPECT_TRUE(fs::is_directory(fs::path(wide(docs)))) << docs;
  EXPECT_EQ(fs::path(wide(docs)).filename(), fs::path(L"Documents")) << docs;

  std::string config = configHome();
  EXPECT_TRUE(absolute(config)) << config;
  EXPECT_TRUE(fs::is_directory(fs::path(wide(config)))) << config;
  EXPECT_EQ(fs::path(wide(config)).filename(), fs::path(L"Roaming")) << config;

  std::string local = localDir();
  EXPECT_TRUE(absolute(local)) << local;
  EXPECT_EQ(fs::path(wide(local)).filename(), fs::path(L"Tarvelin")) << local;
  EXPECT_TRUE(fs::is_directory(fs::path(wide(local)).parent_path())) << local;
  EXPECT_NE(local.find("\\AppData\\Local\\"), std::string::npos) << local;
}

TEST(Storage, SafeWriteReplacesTheFileWhole) {
  TempFolder dir;
  std::string target = dir.path + "\\\xD7\xAA\xD7\x99\xD7\xA7\xD7\x99\xD7\x99\xD7\x94 \xF0\x9F\x98\x80\\sub\\data.json";
  ASSERT_EQ(writeFileSafe(target, "{\"v\":1}"), std::nullopt);
  EXPECT_EQ(readAll(target), "{\"v\":1}");
  std::string big(3 << 20, 'x');
  ASSERT_EQ(writeFileSafe(target, big), std::nullopt);
  EXPECT_EQ(readAll(target), big);
  ASSERT_EQ(writeFileSafe(target, "[]"), std::nullopt);
  EXPECT_EQ(readAll(target), "[]");
  // No temporary is left, and a stale one beside it goes with the sweep a window's start runs.
  fs::path folder = fs::path(wide(target)).parent_path();
  auto temporaries = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder)) n += e.path().extension() == L".tmp";
    return n;
  };
  EXPECT_EQ(temporaries(), 0);
  ASSERT_EQ(writeFlushed(target + ".0123456789abcdef.tmp", "half"), std::nullopt);
  ASSERT_EQ(temporaries(), 1);
  dropStaleTemps(utf8Path(folder), [](std::string_view name) { return name == "data.json"; });
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(readAll(target), "[]");
}

TEST(Storage, ATemporaryWrittenInPiecesReplacesTheFileWholeOrGoes) {
  TempFolder dir;
  std::string target = dir.path + "\\\xD7\xA0\xD7\xAA\xD7\x95\xD7\xA0\xD7\x99\xD7\x9D\\data.json";
  ASSERT_EQ(writeFileSafe(target, "{\"old\":1}"), std::nullopt);
  fs::path folder = fs::path(wide(target)).parent_path();
  auto temporaries = [&] {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == L".tmp") out.push_back(e.path());
    return out;
  };
  std::string piece(1 << 20, 'p');
  {
    // Dropped before its rename: the temporary goes, the target stays.
    TempWriter w;
    ASSERT_EQ(w.open(target), std::nullopt);
    ASSERT_EQ(w.append(piece), std::nullopt);
    ASSERT_EQ(temporaries().size(), 1u);
    // Made exclusively: its name is taken for anyone else.
    FileOut other;
    bool taken = false;
    EXPECT_TRUE(other.create(w.name(), &taken));
    EXPECT_TRUE(taken);
  }
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(readAll(target), "{\"old\":1}");
  TempWriter w;
  ASSERT_EQ(w.open(target), std::nullopt);
  std::string whole;
  for (int i = 0; i < 3; ++i) {
    std::string part = "[" + std::to_string(i) + piece + "]";
    ASSERT_EQ(w.append(part), std::nullopt);
    whole += part;
  }
  {
    HeldFile old(target);
    ASSERT_EQ(w.replace(target), std::nullopt);
  }
  EXPECT_FALSE(w.held());
  EXPECT_TRUE(readAll(target) == whole);
  EXPECT_TRUE(temporaries().empty());
}

TEST(Storage, RenameReplacesTheTarget) {
  TempFolder dir;
  std::string from = dir.path + "\\new.tmp", to = dir.path + "\\data.json";
  ASSERT_EQ(writeFlushed(to, "old"), std::nullopt);
  ASSERT_EQ(writeFlushed(from, "new"), std::nullopt);
  ASSERT_EQ(renameOver(from, to), std::nullopt);
  EXPECT_EQ(readAll(to), "new");
  EXPECT_EQ(pathState(from), PathState::missing);
  auto e = renameOver(from, to);
  ASSERT_TRUE(e);
  EXPECT_NE(e->text.find("rename " + from), std::string::npos) << e->text;
}

TEST(Storage, FreshWritesAndStates) {
  TempFolder dir;
  std::string f = dir.path + "\\\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94.pdf";
  EXPECT_EQ(pathState(f), PathState::missing);
  EXPECT_EQ(pathState(dir.path + "\\no folder\\x.pdf"), PathState::missing);
  bool taken = true;
  ASSERT_EQ(writeFlushed(f, "one", true, &taken), std::nullopt);
  EXPECT_FALSE(taken);
  EXPECT_EQ(pathState(f), PathState::present);
  auto e = writeFlushed(f, "two", true, &taken);
  EXPECT_TRUE(e);
  EXPECT_TRUE(taken);
  EXPECT_EQ(readAll(f), "one");
  // A folder of the name is taken as well.
  ASSERT_EQ(makeFolders(dir.path + "\\folder.pdf"), std::nullopt);
  EXPECT_TRUE(writeFlushed(dir.path + "\\folder.pdf", "x", true, &taken));
  EXPECT_TRUE(taken);
}

TEST(Storage, MakeFoldersWithParents) {
  TempFolder dir;
  std::string deep = dir.path + "\\\xD7\x90\\b c\\\xF0\x9F\x98\x80\\";
  ASSERT_EQ(makeFolders(deep), std::nullopt);
  EXPECT_TRUE(fs::is_directory(fs::path(wide(deep))));
  EXPECT_EQ(makeFolders(deep), std::nullopt);
  ASSERT_EQ(writeFlushed(dir.path + "\\file", "x"), std::nullopt);
  auto e = makeFolders(dir.path + "\\file\\below");
  ASSERT_TRUE(e);
  EXPECT_NE(e->text.find(dir.path + "\\file"), std::string::npos) << e->text;
}

TEST(Storage, PathsTakeTheWindowsForm) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"C:\\Users\\a\\AppData\\Roaming", "Tarvelin", "C:\\Users\\a\\AppData\\Roaming\\Tarvelin"},
      {"C:/Users/a/", "Documents//Ledgrove", "C:\\Users\\a\\Documents\\Ledgrove"},
      {"C:\\a\\b", "..\\c\\.\\d.json", "C:\\a\\c\\d.json"},
      {"C:\\", "..\\x", "C:\\x"},
      {"\\\\server\\share\\docs", "f.pdf", "\\\\server\\share\\docs\\f.pdf"},
  };
  for (const auto& [dir, name, joined] : cases) EXPECT_EQ(joinPath(dir, name), joined) << dir;
  EXPECT_EQ(configDir(), configHome() + "\\Tarvelin");
  EXPECT_EQ(dataPath(), configHome() + "\\Tarvelin\\data.json");
}

TEST(Storage, FreePathCountsFilesAndFoldersAsTaken) {
  TempFolder dir;
  const std::string base = "\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 \xF0\x9F\x98\x80";
  EXPECT_EQ(freePath(dir.path, base, ".pdf"), dir.path + "\\" + base + ".pdf");
  ASSERT_EQ(writeFlushed(dir.path + "\\" + base + ".pdf", "x"), std::nullopt);
  ASSERT_EQ(makeFolders(dir.path + "\\" + base + " (2).pdf"), std::nullopt);
  EXPECT_EQ(freePath(dir.path, base, ".pdf"), dir.path + "\\" + base + " (3).pdf");
}
