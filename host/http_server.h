// The HTTP/1.1 service on one listener: every phase under a deadline, a body limit, each
// connection on one serving thread, and long routes on a bounded task pool.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#include "response.h"
#include "step.h"

inline constexpr std::size_t bodyLimit = 41943040;  // 40 MiB per request
inline constexpr int headerSeconds = 10;              // to read a whole request header
inline constexpr int bodySeconds = 30;                // to read a whole body
inline constexpr int writeSeconds = 30;               // to write a whole answer

// The answer to a request whose handling threw: status 500 and the Hebrew text.
Response internalFailure();

// Serves `listener` until serving cannot go on (an accept error other than a passing one);
// gives false then. Never returns otherwise.
bool serve(boost::asio::ip::tcp::acceptor& listener, Handler handler);
