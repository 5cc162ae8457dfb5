// The system's cryptographic random source.
#pragma once
#include <string>

// `bytes` random bytes as lower-case hex, two digits each, high half first.
std::string randomHex(std::size_t bytes);
