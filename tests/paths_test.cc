// Path helpers of the storage layer, in one table for both systems: joining and cleaning,
// the folder a failure message names, and UTF-8 through the library's path type.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage.h"

namespace {

constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);

// A path written with "/" in the system's own form.
std::string native(std::string p) {
  for (char& c : p)
    if (c == '/') c = sep;
  return p;
}

TEST(Paths, JoinedAndCleanedAlikeOnEverySystem) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"a", "b", "a/b"},
      {"a/", "b", "a/b"},
      {"a//b/", "./c", "a/b/c"},
      {"/x/./y/", "z/..", "/x/y"},
      {"/a/b", "../c", "/a/c"},
      {"/", "../..", "/"},
      {"/", "", "/"},
      {"a", "../..", ".."},
      {"a", "..", "."},
      {"a/b", "c/.", "a/b/c"},
      {"../a", "../../b", "../../b"},
      {"", "x/", "x"},
      {"", "", "."},
      {"a/b", "", "a/b"},
      {"a", "/b", "a/b"},  // a leading separator still lands inside the folder
      {"/d", "\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 (2).pdf", "/d/\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 (2).pdf"},
      {"/d/\xF0\x9F\x98\x80/", "../e", "/d/e"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joinPath(native(c.dir), c.name), native(c.want)) << c.dir << " + " << c.name;
#ifdef _WIN32
  // A drive or a network share is the root: ".." stops there, and a share keeps both its
  // leading backslashes.
  const Case windows[] = {
      {"C:/Users/a/", "Documents//Ledgrove", "C:\\Users\\a\\Documents\\Ledgrove"},
      {"C:\\", "..\\x", "C:\\x"},
      {"C:", "x", "C:\\x"},
      {"\\\\server\\share", "..\\x", "\\\\server\\share\\x"},
      {"//server/share/a", "./b/../c", "\\\\server\\share\\a\\c"},
      {"\\\\server\\share", "", "\\\\server\\share"},
      {"\\\\?\\C:\\long", "x", "\\\\?\\C:\\long\\x"},
  };
  for (const auto& c : windows) EXPECT_EQ(joinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
#endif
}

TEST(Paths, AFailureNamesTheFolderThatHoldsTheFile) {
  struct Case {
    const char *path, *folder;
  } cases[] = {
      {"/home/u/.config/Tarvelin/data.json", "/home/u/.config/Tarvelin"},
      {"/home/u//Documents/./Ledgrove/x.pdf", "/home/u/Documents/Ledgrove"},
      {"/data.json", "/"},
      {"data.json", "."},
      {"/d/\xD7\x90 \xF0\x9F\x98\x80/f", "/d/\xD7\x90 \xF0\x9F\x98\x80"},
#ifdef _WIN32
      {"C:\\Users\\a\\AppData\\Roaming\\Tarvelin\\data.json", "C:\\Users\\a\\AppData\\Roaming\\Tarvelin"},
      {"C:/Users/a/Documents/Ledgrove/x.pdf", "C:\\Users\\a\\Documents\\Ledgrove"},
      {"C:\\x.pdf", "C:\\"},
      {"\\\\server\\share\\docs\\f.pdf", "\\\\server\\share\\docs"},
      {"\\\\server\\share\\f.pdf", "\\\\server\\share\\"},
#endif
  };
  for (const auto& c : cases) {
    FileError e{"", Fault::denied, native(c.path)};
    EXPECT_EQ(faultMessage(e), "אין הרשאה לשמור בתיקייה " + native(c.folder) + ".") << c.path;
  }
}

TEST(Paths, Utf8SurvivesTheLibraryPathTypeUnchanged) {
  struct Case {
    const char* utf8;
    const wchar_t* utf16;  // what Windows is handed
  } cases[] = {
      {"plain.json", L"plain.json"},
      {"\xD7\x94\xD7\xA6\xD7\xA2\xD7\x94 12.pdf", L"\u05D4\u05E6\u05E2\u05D4 12.pdf"},
      {"\xF0\x9F\x98\x80 smile", L"\U0001F600 smile"},
      {"caf\xC3\xA9 \xE2\x82\xAA", L"caf\u00E9 \u20AA"},
  };
  for (const auto& c : cases) {
    auto p = nativePath(c.utf8);
    EXPECT_EQ(utf8Path(p), c.utf8);
    EXPECT_EQ(utf8Path(nativePath(std::string("/d/") + c.utf8).filename()), c.utf8);
#ifdef _WIN32
    EXPECT_EQ(p.native(), c.utf16) << c.utf8;
#else
    EXPECT_EQ(p.native(), c.utf8) << "POSIX paths are the bytes as given";
    (void)c.utf16;
#endif
  }
}

}  // namespace
