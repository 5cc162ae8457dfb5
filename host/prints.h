// Print jobs: the in-memory job table, "/api/print" that opens a print window, and "/kit".
#pragma once
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate.h"
#include "url.h"  // queryValue, which reads "/kit"'s job

// One print job, as the request carried it.
struct PrintJob {
  std::optional<std::string> Data;               // JSON text; none when there was no "data"
  std::optional<std::vector<std::string>> Parts;  // none when there was no "parts"
  std::chrono::steady_clock::time_point Made;
};

// A job older than this is swept by the next filing.
inline constexpr std::chrono::seconds jobLife{7200};
// Most bytes of data and parts the table holds; a filing past it removes the oldest first.
inline constexpr std::size_t jobBytesCap = 256u << 20;

inline const std::string kitGone = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";

// 20 lower-case hex characters from 10 random bytes.
std::string newID();

// Sweeps jobs older than `jobLife`, then the oldest while the table would hold more than
// `jobBytesCap`, files this one at `now` and gives its id.
// `now` is only ever given by tests that age the table.
std::string addJob(std::optional<std::string> data, std::optional<std::vector<std::string>> parts,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// A copy of the job; it stays in the table.
std::optional<PrintJob> getJob(std::string_view id);

// Removes the job (a PDF export's, once the export has ended).
void removeJob(std::string_view id);

// The body shared by "/api/print" and "/api/pdf": {name, data, parts}.
struct PrintRequest {
  std::string name;
  std::optional<std::string> data;
  std::optional<std::vector<std::string>> parts;
};
// nullopt when the body does not decode into that shape. Without `withName` the name is
// not read at all, so no value of it can fail the request.
std::optional<PrintRequest> readPrint(const Request& req, bool withName = true);

// "/api/print": files the job and opens a print window on it from a task of its own.
Operation printOp();
// "/kit": the print page of the job named by "job", or the Hebrew 404.
Route kitRoute();
