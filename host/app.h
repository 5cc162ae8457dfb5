// The profile record that says which program this host is, and the run-wide values.
#pragma once
#include <string>
#include <string_view>

#include "version.h"

struct Profile {
  std::string ID = "Tarvelin";
  std::string Slug = "tolvar-seket";
  std::string Title = "Ledgrove";
  std::string Version = LEDGROVE_VERSION;
  int Port = 47936;
  std::string Folder = "Ledgrove";
  std::string Ext = ".mismach";
  // Set by the entry point before start-up, never changed afterwards.
  std::string MainPage, KitPage, CoreJS, Emblem, Logo;
};

extern Profile app;

// 48 lower-case hex characters, made once per process; only read after start-up.
extern std::string token;
// "127.0.0.1:" and the listening port; written before serving, only read afterwards.
extern std::string addr;

// The maker's site root, an HTTPS address ending with "/" (a build setting).
inline constexpr std::string_view siteRoot = LEDGROVE_SITE;
