// Reading standard Base64, as pictures in data: links and the print browser's PDFs come.
#pragma once
#include <string>
#include <string_view>

// Standard Base64 with its closing "=" signs into `out`; false on anything else.
bool base64Decode(std::string_view s, std::string& out);
