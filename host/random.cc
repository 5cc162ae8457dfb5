// Random identifiers in hex from the system's random bytes.
#include "random.h"

std::string randomHex(std::size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  unsigned char buf[256];
  while (bytes > 0) {
    std::size_t n = bytes < sizeof buf ? bytes : sizeof buf;
    randomBytes(buf, n);
    for (std::size_t i = 0; i < n; ++i) {
      out += hex[buf[i] >> 4];
      out += hex[buf[i] & 15];
    }
    bytes -= n;
  }
  return out;
}
