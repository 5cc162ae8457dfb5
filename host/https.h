// One HTTPS GET under a deadline, with the certificate checked: the portable face of the
// platform's TLS client (https_posix.cc over OpenSSL, https_windows.cc over the system's).
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HttpsHeaders = std::vector<std::pair<std::string, std::string>>;

// The statuses whose Location names where the resource is now.
inline bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct HttpsAnswer {
  int status = 0;
  std::string location;  // a redirect's (301, 302, 303, 307, 308) Location as sent, else empty
  bool ended = false;    // status 200 and the whole body went to the sink
};

// Takes the body of a 200 answer piece by piece as it arrives; gives true once it wants
// no more, which ends the reading there.
using BodySink = std::function<bool(std::string_view piece)>;

// GET `url`, which must begin with "https://" (lower case) and may carry a port; there is
// no user part and no redirect is followed. The chain is verified against the system's
// trust store, or, when `caFile` is not empty, only against the PEM certificates in that
// file (tests); the certificate must name the host (a name or an IP address); the name is
// sent by SNI. Name lookup, connection, handshake, request, header and body all end by
// `deadline`. Only a 200 answer's body is read, at most `maxBytes` of it, into `sink`;
// `ended` tells whether it ended within them. nullopt on any failure, including the
// deadline or a body that breaks off.
std::optional<HttpsAnswer> httpsGet(const std::string& url, const HttpsHeaders& headers,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::size_t maxBytes, const BodySink& sink,
                                    const std::string& caFile = {});
