// A loopback HTTP client with one deadline over the whole exchange.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ClientReply {
  int status = 0;
  std::string body;
};

// Sends one request to `address` ("127.0.0.1:port"), the Host header set to it, and reads
// at most `maxBody` bytes of the answer's body. nullopt on any failure or past `limit`.
std::optional<ClientReply> loopbackRequest(const std::string& method, const std::string& address,
                                           const std::string& target, const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::chrono::milliseconds limit, std::size_t maxBody);
