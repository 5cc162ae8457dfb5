// Random bytes from the system's preferred cryptographic generator.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "random.h"

std::string randomHex(std::size_t bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  unsigned char buf[256];
  while (bytes > 0) {
    std::size_t n = bytes < sizeof buf ? bytes : sizeof buf;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buf, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      std::abort();  // a token from anything weaker would be guessable
    for (std::size_t i = 0; i < n; ++i) {
      out += hex[buf[i] >> 4];
      out += hex[buf[i] & 15];
    }
    bytes -= n;
  }
  return out;
}
