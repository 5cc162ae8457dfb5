// Addresses through Boost.URL: splitting for the HTTPS clients, redirects, queries, file URIs.
#include "url.h"

#include <boost/url.hpp>
#include <algorithm>
#include <charconv>

namespace urls = boost::urls;

namespace {

// Boost.URL reads URIs, which are ASCII: bytes past it become escapes, and the rest stays as
// it is, the '%' of escapes already there included (which urls::encode may not be asked for).
std::string encodeUtf8(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Boost 1.81 ends an authority wherever its grammar stops ("[::1]x/" reads as "[::1]" and
// the path "x/"); in a URI, a path after an authority starts with '/'.
bool wellFormed(const urls::url_view& u) {
  return !u.has_authority() || u.encoded_path().empty() || u.encoded_path().starts_with('/');
}

// The address of `u` with ".." segments that would climb above the root dropped: Boost 1.81's
// resolution keeps them, where RFC 3986 drops them ("http://a/b" with "../../g" is "http://a/g").
std::string withoutClimbs(const urls::url& u) {
  std::string_view all = u.buffer(), path = u.encoded_path();
  std::size_t drop = 0;
  while (path.substr(drop) == "/.." || path.substr(drop).starts_with("/../")) drop += 3;
  if (drop == 0) return std::string(all);
  auto at = static_cast<std::size_t>(path.data() - all.data());
  std::string out(all.substr(0, at));
  out += drop == path.size() ? "/" : path.substr(drop);
  out += all.substr(at + path.size());
  return out;
}

}  // namespace

std::optional<Url> splitUrl(std::string_view url) {
  // UTF-8 bytes are read as letters in a copy of the same length, so every part found in the
  // copy stands at the same place in `url`.
  std::string ascii(url);
  for (char& c : ascii)
    if (static_cast<unsigned char>(c) >= 0x80) c = 'a';
  auto u = urls::parse_uri(ascii);
  if (!u || !wellFormed(*u) || u->scheme() != "https" || !u->has_authority() || u->has_userinfo())
    return std::nullopt;
  auto asWritten = [&](std::string_view part) {
    return std::string(url.substr(static_cast<std::size_t>(part.data() - ascii.data()), part.size()));
  };
  Url p;
  p.host = asWritten(u->encoded_host_address());
  if (p.host.empty()) return std::nullopt;
  p.port = "443";
  std::string_view port = u->port();  // digits only, or empty
  if (!port.empty()) {
    unsigned n = 0;
    std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.size() > 5 || n < 1 || n > 65535) return std::nullopt;
    p.port = std::string(port);
  }
  p.authority = asWritten(u->encoded_authority());
  p.target = asWritten(u->encoded_target());
  if (p.target.empty() || p.target[0] == '?') p.target.insert(0, "/");
  return p;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view location) {
  std::string from = encodeUtf8(base), to = encodeUtf8(location);
  auto b = urls::parse_uri(from);
  auto r = urls::parse_uri_reference(to);
  if (!b || !r || !wellFormed(*b) || !wellFormed(*r)) return std::nullopt;
  urls::url out;
  if (!urls::resolve(*b, *r, out)) return std::nullopt;
  // The fragment is the reference's alone; Boost 1.81 keeps the base's when it has none.
  if (!r->has_fragment()) out.remove_fragment();
  out.normalize_scheme();
  return withoutClimbs(out);
}

std::string queryValue(std::string_view query, std::string_view key) {
  urls::encoding_opts form;
  form.space_as_plus = true;
  // Pair by pair: Boost.URL refuses a whole query for one broken escape.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    // A copy of its own: Boost 1.81's parse_query reads on past the end of the text it is
    // given, up to a NUL.
    std::string piece(query.substr(at, end - at));
    at = end + 1;
    auto pair = urls::parse_query(piece);
    if (!pair || pair->empty()) continue;
    urls::param p = *urls::params_view(*pair, form).begin();
    if (p.key == key) return p.value;
  }
  return "";
}

std::string fileURI(std::string_view path) {
  return "file://" + urls::encode(path, urls::unreserved_chars + '/');
}
