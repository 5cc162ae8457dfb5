// The HTTP/1.1 service on one listener: every phase under a deadline, a body limit, each
// connection on a strand of its own, and long routes on a bounded task pool.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "api.h"
#include "response.h"

// What the service does with a request whose header has arrived.
struct Step {
  // Set: written at once (a refusal, or a route with nothing more to do).
  std::optional<Response> now;
  // Otherwise the body is read first when `body` (up to the limit, under its deadline),
  // then `run` gives the answer: on the connection's strand, or on the task pool when
  // `slow`, so that an export or a disk write never holds up another connection.
  bool body = false;
  bool slow = false;
  // With `body`: a big body's first JSON value is checked piece by piece as it arrives, and
  // the verdict handed on in Request::checkedLength.
  bool check = false;
  std::function<Response(Request&)> run;
};

// Called on the connection's strand for every request whose header has arrived.
using Handler = std::function<Step(Request&)>;

inline constexpr std::size_t bodyLimit = 41943040;  // 40 MiB per request
inline constexpr int headerSeconds = 10;              // to read a whole request header
inline constexpr int bodySeconds = 30;                // to read a whole body
inline constexpr int writeSeconds = 30;               // to write a whole answer

// The answer to a request whose handling threw: status 500 and the Hebrew text.
Response internalFailure();

// Serves `listener` until serving cannot go on (an accept error other than a passing one);
// gives false then. Never returns otherwise.
bool serve(boost::asio::ip::tcp::acceptor& listener, Handler handler);
