// A loopback HTTP client with one deadline over the whole exchange.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ClientReply {
  int status = 0;
  std::string body;
};

// Says, from the body read so far, whether it holds all that the caller needs.
using Enough = std::function<bool(std::string_view body)>;
// Says, once the server has begun to answer, whether its answer may be believed; given the
// connection's two ends (IPv4 in host byte order, ports).
using Trusted = std::function<bool(std::uint32_t localAddr, std::uint16_t localPort, std::uint32_t serverAddr,
                                   std::uint16_t serverPort)>;

// Sends one request to `address` ("127.0.0.1:port"), the Host header set to it, and reads
// at most `maxBody` bytes of the answer's body, stopping early once `enough` (when given)
// says so. With `trusted`, the answer of a server it refuses is dropped unread. nullopt on
// any failure, a refused server, or past `limit`.
std::optional<ClientReply> loopbackRequest(const std::string& method, const std::string& address,
                                           const std::string& target, const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::chrono::milliseconds limit, std::size_t maxBody,
                                           const Enough& enough = {}, const Trusted& trusted = {});
