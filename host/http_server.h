// The HTTP/1.1 service on one listener: a header deadline, a body limit, one task per request.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "api.h"
#include "response.h"

// Reads the rest of a request's body, up to the limit, when a route asks for it.
using BodyReader = std::function<void(Request&)>;

// Runs on a task of its own for every request whose header has arrived. It may call
// `readBody` once; a body never asked for is left unread and the connection is closed.
using Handler = std::function<Response(Request&, const BodyReader& readBody)>;

inline constexpr std::size_t bodyLimit = 41943040;  // 40 MiB per request
inline constexpr int headerSeconds = 10;              // to read a whole request header

// Serves `listener` until the I/O fails; gives false then. Never returns otherwise.
bool serve(boost::asio::ip::tcp::acceptor& listener, Handler handler);
