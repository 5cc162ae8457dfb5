// Splitting "https://" addresses for the HTTPS clients.
#include "url.h"

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<Url> splitUrl(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  url = url.substr(0, url.find('#'));
  // Control characters and spaces would change the request line, not just the address.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  auto end = url.find_first_of("/?");
  Url p;
  p.authority = std::string(url.substr(0, end));
  p.target = end == std::string_view::npos ? "/" : std::string(url.substr(end));
  if (p.target[0] == '?') p.target.insert(0, "/");
  std::string_view a = p.authority;
  if (a.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (!a.empty() && a[0] == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(a.substr(1, close - 1));
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    auto colon = a.find(':');
    p.host = std::string(a.substr(0, colon));
    if (colon != std::string_view::npos) port = a.substr(colon + 1);
  }
  if (p.host.empty()) return std::nullopt;
  if (port.empty()) {
    p.port = "443";
  } else {
    if (!allDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
        std::stoi(std::string(port)) > 65535)
      return std::nullopt;
    p.port = std::string(port);
  }
  return p;
}
