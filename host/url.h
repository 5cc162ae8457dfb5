// The parts of an "https://" address that the HTTPS clients send, and the forms they refuse;
// one parser for both the POSIX and the Windows client.
#pragma once
#include <optional>
#include <string>
#include <string_view>

struct Url {
  std::string host;       // without brackets
  std::string port;       // decimal as written, "443" when none is given
  std::string authority;  // for the Host header, as written
  std::string target;     // path and query, without the fragment; "/" at the least
};

// Splits `url`, which must begin with "https://" (lower case). nullopt for a user part, an
// empty host, an unclosed "[", anything but ':' after "]", a port that is not 1 to 65535 in
// digits, and any space or control character.
std::optional<Url> splitUrl(std::string_view url);
