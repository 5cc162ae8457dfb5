// A backup file the program was opened with (from the file manager or Explorer): kept for
// the next window, which offers to restore it. The host never takes it as work data itself.
#pragma once
#include <string>
#include <vector>

#include "api.h"

// The file among the program's arguments: the first that is not an option; empty when none.
std::string openedArgument(const std::vector<std::string>& args);
// Keeps the file at `path` for the next window to take, read now (a later change of the file
// is not what the user opened).
void keepOpened(const std::string& path);
// Gives the file at `path` to the copy that serves at `address` (its page gave `holderToken`);
// false when that copy did not take it.
bool handOpened(const std::string& address, const std::string& holderToken, const std::string& path);

// "/api/opened": the kept file, once: {"name", "text"}, {"name", "unread": true} when it could
// not be read, {} when there is none.
Result openedOp(const Request& req);
// "/api/open": {"path"} from a second start: that file is kept for the next window.
Result openOp(const Request& req);
