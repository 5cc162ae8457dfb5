// The HTTP/1.1 service on one listener: every phase under a deadline, a body limit, each
// connection on one serving thread, long routes on a bounded task pool, and bodies that grow
// as they arrive within one bound for all of them.
#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#include "response.h"
#include "step.h"

inline constexpr std::size_t bodyLimit = 41943040;  // 40 MiB per request
inline constexpr int headerSeconds = 10;              // to read a whole request header
inline constexpr int bodySeconds = 30;                // to read a whole body
inline constexpr int writeSeconds = 30;               // to write a whole answer
// Most connections served at once, fewer when the descriptors are few (see serve).
inline constexpr int connectionsMost = 512;

// The error text of a body answered 503: the bodies under way hold all the memory they may,
// or the system has none left.
inline constexpr char busyText[] = "התוכנה מקבלת כרגע יותר מדי מידע בבת אחת. אפשר לנסות שוב בעוד רגע.";

// The answer to a request whose handling threw: status 500 and the Hebrew text.
Response internalFailure();

// Raises the limit on open descriptors to the most the system allows this process (a flood
// of connections then runs out of them later, and each costs only a moment); gives the
// limit in force.
int useAllDescriptors();

// Serves `listener` until serving cannot go on (an accept error other than a passing one);
// gives false then. Never returns otherwise. Connections from another user are closed as
// they are accepted, and at most half of `descriptors` (up to connectionsMost) are served.
bool serve(boost::asio::ip::tcp::acceptor& listener, Handler handler, int descriptors);
