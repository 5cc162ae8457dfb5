// The system's cryptographic random source.
#pragma once
#include <cstddef>
#include <string>

// Fills `out` with `n` bytes from the system's cryptographic source; aborts when it fails,
// since a token from anything weaker would be guessable.
void randomBytes(unsigned char* out, std::size_t n);

// `bytes` random bytes as lower-case hex, two digits each, high half first.
std::string randomHex(std::size_t bytes);
