// Random bytes from the kernel's cryptographic source.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "random.h"

void randomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) std::abort();
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}
