// Asio's TLS layer compiled once; only the POSIX side speaks TLS through OpenSSL.
#include <boost/asio/ssl/impl/src.hpp>
