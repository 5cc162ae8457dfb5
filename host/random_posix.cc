// Random bytes from the kernel's cryptographic source.
#include <sys/random.h>

#include <cstdlib>

#include "random.h"

std::string randomHex(std::size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  unsigned char buf[256];
  while (bytes > 0) {
    std::size_t n = bytes < sizeof buf ? bytes : sizeof buf;
    ssize_t got = getrandom(buf, n, 0);
    if (got <= 0) std::abort();  // a token from anything weaker would be guessable
    for (ssize_t i = 0; i < got; ++i) {
      out += hex[buf[i] >> 4];
      out += hex[buf[i] & 15];
    }
    bytes -= static_cast<std::size_t>(got);
  }
  return out;
}
