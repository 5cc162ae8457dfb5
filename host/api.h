// What an API operation sees and gives: the request, and a result or a Hebrew error.
#pragma once
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class TempWriter;

struct Request {
  std::string method;
  std::string path;
  std::string query;  // without the "?"
  std::vector<std::string> hosts;  // every Host header value
  std::string token;                // first X-Token value, empty when none
  std::string fetchSite;            // first Sec-Fetch-Site value, empty when none
  std::string revision;             // first X-Revision value: the version a save was based on
  std::string body;
  bool bodyOver = false;  // the body ran past the limit; `body` holds only what was read
  // Set when the service checked the body's first JSON value while it arrived and found it
  // valid: how many bytes it and the white space after it take (see checkedValue).
  std::optional<std::size_t> checkedLength;
  // Set when the service wrote the whole body, as it arrived, to a temporary beside the path
  // the route named (see Step::streamTo); not flushed yet. Dropped with the request unless
  // the route renames it into place.
  std::shared_ptr<TempWriter> streamed;
  // With `streamed`: the CRC-32 (from zero) of the whole body, taken as it was written.
  unsigned long streamedCrc = 0;
};

struct Error {
  std::string message;
  int status = 400;  // 409: the request was based on a version that is no longer stored
};

// Valid JSON text that the answer carries compacted (stored files are passed on like this).
struct JsonText {
  std::string text;
  bool compact = false;  // compacted and escaped already: carried as it is
};

// Nothing (answered {"ok":true}), a value, stored JSON text, or an error.
using Result = std::variant<std::monostate, boost::json::value, JsonText, Error>;

// The text of a body that does not decode.
inline constexpr char badInput[] = "המידע שנשלח לא תקין";
// The text of a request whose handling failed inside the host (status 500).
inline constexpr char hostFailed[] = "הפעולה לא הצליחה בגלל תקלה בתוכנה. אפשר לנסות שוב.";

// Decodes the first JSON value of the body. Any failure (empty, not JSON, cut at the limit)
// gives nullopt; text after the first value is not read.
std::optional<boost::json::value> readBody(const Request& req);

// Field readers for request records: a missing or null key leaves `out` empty and succeeds;
// a value of another type fails.
bool field(const boost::json::value& v, std::string_view key, std::string& out);
bool field(const boost::json::value& v, std::string_view key, bool& out);
bool field(const boost::json::value& v, std::string_view key, std::int64_t& out);
// A value held to the rule of a whole-number field: null gives 0, 3 and 3.0 pass, 3.5 fails.
bool wholeValue(const boost::json::value& v, std::int64_t& out);

// The answer that names the file an operation saved: {"path": path}.
Result pathAnswer(const std::string& path);
