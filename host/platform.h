// The only place with operating-system calls: folders, starting programs, openers, message box.
// Paths and texts are UTF-8 on every side.
#pragma once
#include <chrono>
#include <string>
#include <vector>

// Shows `text` with the caption Title; returns when the user has closed it.
void messageBox(const std::string& text);

// The user's Documents folder.
std::string documentsDir();
// The user configuration folder (not joined with the program's ID).
std::string configHome();
// The program's folder for browser profiles: the user cache folder joined with ID.
std::string localDir();

// The browser that stands in for application windows and headless printing; empty when none.
std::string edgePath();

// Opens an application window on `url`; with `fallback`, the default browser when that fails.
// Gives whether an application window was started.
bool openApp(const std::string& url, int width, int height, bool fallback);
void openBrowser(const std::string& url);
void openFile(const std::string& path);
void selectInFolder(const std::string& path);

// Starts `program` with `args` (one argument each, no shell), hidden where that means
// anything, and waits at most `limit`. Past the limit it and every process it started are
// ended. Gives whether it started and ended within the limit (its exit code is not read).
bool runWait(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit);

// Whether a listener may set SO_REUSEADDR: true where it still refuses a second listener on
// a held port (Linux and the BSDs), false where it would let another socket share it (Windows).
extern const bool listenerReusesAddress;

// Whether this process runs as the administrator (browsers need --no-sandbox then).
bool isRoot();
