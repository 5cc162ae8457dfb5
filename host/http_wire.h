// A message's header as it goes on the wire. Beast's own writer gives the bytes; writing
// them with the body through a plain asynchronous write spares each unit the instantiation
// of Beast's message serializer, chunked forms and all, for messages that are never chunked.
#pragma once
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <string>

// The start line and the fields, ending with the empty line.
template <bool isRequest>
std::string headerText(const boost::beast::http::header<isRequest>& h) {
  namespace http = boost::beast::http;
  std::string out;
  auto append = [&](const auto& buffers) {
    for (auto b : boost::beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
  };
  if constexpr (isRequest) {
    http::fields::writer w{h, h.version(), h.method()};
    append(w.get());
  } else {
    http::fields::writer w{h, h.version(), h.result_int()};
    append(w.get());
  }
  return out;
}
