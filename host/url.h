// Addresses, through Boost.URL: the parts of an "https://" address that the HTTPS clients send
// and the forms they refuse, where a redirect leads, a query string's values, and file URIs.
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
// digits, any space or control character, and anything else that is no URI. Bytes from 0x80
// up (UTF-8 text) may stand anywhere a letter may, and are given back as written.
std::optional<Url> splitUrl(std::string_view url);

// Where a redirect's `location` leads from `base`, an absolute address: resolved as a link is,
// dot segments removed, the scheme in lower case (so a move to plain "http" fails at the
// client instead of being followed). Bytes from 0x80 up are percent-encoded. nullopt when
// either is no URI reference.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view location);

// The first value of `key` in a query string, percent-decoded with "+" as a space; empty when
// absent. A pair with a broken escape is passed over.
std::string queryValue(std::string_view query, std::string_view key);

// The "file://" URI of an absolute '/'-separated path: every byte but letters, digits and
// "/-._~" percent-encoded, in upper-case hex.
std::string fileURI(std::string_view path);
