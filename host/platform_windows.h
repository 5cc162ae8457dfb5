// Windows-only pieces of the platform layer that its tests reach: UTF-8 and UTF-16 at the
// system's edge, the command line that CommandLineToArgvW reads back, starting programs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// UTF-8 to UTF-16 and back; a sequence that does not convert becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// One argument quoted so that CommandLineToArgvW and the C runtime give it back unchanged.
std::wstring quoteArgument(std::wstring_view arg);
// The program's path as the first word (quoted: it is read without escapes), then each
// argument quoted.
std::wstring commandLine(const std::string& program, const std::vector<std::string>& args);

// A folder and a name joined with one backslash between them.
std::string joinWindows(const std::string& dir, const std::string& name);

// The full path of a program of the system: "rundll32.exe" in the system folder,
// "explorer.exe" in the Windows folder; nothing is looked up on PATH or in the working folder.
std::string systemProgram(const std::string& name);

// Starts `program` (a full path) with `args`, not waited for; `hidden` asks for its window
// hidden; `ended`, when given, is told once it has ended. Gives whether it started.
bool startProgram(const std::string& program, const std::vector<std::string>& args, bool hidden,
                  void (*ended)() = nullptr);
