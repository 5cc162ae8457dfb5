// One HTTPS GET as the client tests of both systems take it: the answer, the body the sink
// was fed and in how many pieces.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "https.h"

struct Got {
  std::optional<HttpsAnswer> answer;
  std::string body;
  int pieces = 0;
};

// `enough` says after how many body bytes the sink wants no more (0: never).
inline Got httpsGot(const std::string& url, std::chrono::milliseconds limit, std::size_t maxBytes,
                    std::size_t enough, const std::string& caFile) {
  Got g;
  g.answer = httpsGet(
      url, {{"Cache-Control", "no-cache"}}, std::chrono::steady_clock::now() + limit, maxBytes,
      [&](std::string_view piece) {
        g.body += piece;
        ++g.pieces;
        return enough && g.body.size() >= enough;
      },
      caFile);
  return g;
}
