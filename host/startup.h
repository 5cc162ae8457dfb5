// Start-up: the port, the hand-over to a copy that already holds it, then serving.
#pragma once
#include <string>

struct Holder {
  bool same = false;  // the holder's main page is this program's
  std::string version;
  std::string token;
};

// Probes whatever answers at `address` (3 s for the whole exchange).
Holder running(const std::string& address);
// Asks a running copy to end; every failure is ignored.
void askToQuit(const std::string& address, const std::string& holderToken);
std::string newToken();
void openMain();

// Start-up; comes back when the process should end, with its exit status: 0 for every
// planned end, 1 when serving failed (the user has been told).
// `opened`: a backup file the program was opened with, offered by the next window.
int run(const std::string& opened = "");
