// The user's preferences: first-run acceptance and dismissed announcements, in prefs.json.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "api.h"
#include "platform.h"

struct Prefs {
  bool Accepted = false;
  std::map<std::string, bool> Seen;  // announcement id -> true
};

// Never fails: a missing or broken file gives the defaults.
Prefs loadPrefs();
Status savePrefs(const Prefs& p);

// Runs `change` on the stored preferences under the preferences lock and saves them when
// it gives true; a failure is the save's.
Status updatePrefs(const std::function<bool(Prefs&)>& change);
// The stored preferences read under the preferences lock, so never a half-written file.
Prefs lockedPrefs();

// "/api/accept": the first-run terms accepted, the dismissed announcements kept.
Result acceptOp(const Request&);
