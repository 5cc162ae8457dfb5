// What a route tells the HTTP service to do with a request whose header has arrived: apart
// from the service itself (http_server.h), so that the routes need no Asio.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "api.h"
#include "response.h"

// What the service does with a request whose header has arrived.
struct Step {
  // Set: written at once (a refusal, or a route with nothing more to do).
  std::optional<Response> now;
  // Otherwise the body is read first when `body` (up to the limit, under its deadline),
  // then `run` gives the answer: on the connection's thread, or on the task pool when
  // `slow`, so that an export or a disk write never holds up another connection.
  bool body = false;
  bool slow = false;
  // With `body`: a big body's first JSON value is checked piece by piece as it arrives, and
  // the verdict handed on in Request::checkedLength.
  bool check = false;
  // With `check`: a big body is also written as it arrives to a fresh temporary beside this
  // path, handed on in Request::streamed when every byte came.
  std::string streamTo;
  std::function<Response(Request&)> run;
};

// Called on the connection's thread for every request whose header has arrived.
using Handler = std::function<Step(Request&)>;
