// An answer as the HTTP layer writes it.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A plain-text refusal: the message and a line feed, with the refusal headers.
Response plain(int status, const std::string& message);
