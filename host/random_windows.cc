// Random bytes from the system's preferred cryptographic generator.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "random.h"

void randomBytes(unsigned char* out, std::size_t n) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();
}
