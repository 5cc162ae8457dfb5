// Backup files and CSV files written into the output folder, and the folder opened.
#include "userfiles.h"

#include <algorithm>
#include <variant>
#include <boost/json/parse.hpp>

#include "app.h"
#include "json_out.h"
#include "platform.h"
#include "storage.h"
#include "workdata.h"

namespace json = boost::json;

namespace {

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && jsonSpace(s[i])) ++i;
  return i;
}

// From an opening quote to just past its closing quote.
std::size_t stringEnd(std::string_view s, std::size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return std::min(i + 1, s.size());
}

// Just past the value that starts at `i`; the text is known to be valid.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !jsonSpace(s[i])) ++i;
  return i;
}

// A JSON string token's text; escapes are rare in keys, so only those are decoded.
std::string decodeString(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  json::error_code ec;
  json::value v = json::parse(token, ec);
  // The token is valid JSON but for half a surrogate pair, which is read as U+FFFD.
  if (ec) v = json::parse(mendSurrogates(token).value_or(std::string(token)), ec);
  return ec ? std::string() : std::string(v.as_string());
}

// The saved file's path, or the error to answer.
std::variant<std::string, Error> saveInOutput(std::string_view name, const std::string& ext,
                                              std::string_view bytes) {
  std::string dir = outputDir();
  if (auto refused = outputRefused(dir)) return Error{faultMessage(refused.error())};
  auto path = saveNew(dir, safeName(name, app.Title), ext, bytes);
  if (!path) return Error{saveFailed};
  return *path;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string_view>>> rawMembers(std::string_view s) {
  std::size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::vector<std::pair<std::string, std::string_view>> out;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    std::size_t keyEnd = stringEnd(s, i);
    std::string key = decodeString(s.substr(i, keyEnd - i));
    i = skipSpace(s, skipSpace(s, keyEnd) + 1);  // past the colon
    std::size_t end = valueEnd(s, i);
    out.emplace_back(std::move(key), s.substr(i, end - i));
    i = skipSpace(s, end);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return out;
}

Result backupFileOp(const Request& req) {
  // The work data is written as it came, so only its bounds are found, never its content.
  auto raw = req.bodyOver ? std::nullopt : firstValue(req.body);
  if (!raw) return Error{badInput};
  std::string name;
  std::string_view data;
  auto members = rawMembers(*raw);
  if (!members) return Error{badInput};
  for (auto& [key, value] : *members) {
    if (key == "name" && value != "null") {
      if (value.front() != '"') return Error{badInput};
      name = decodeString(value);
    } else if (key == "data") {
      data = value;
    }
  }
  auto saved = saveInOutput(name, app.Ext, data);
  if (auto* e = std::get_if<Error>(&saved)) return *e;
  const std::string& path = std::get<std::string>(saved);
  selectInFolder(path);
  return pathAnswer(path);
}

Result csvOp(const Request& req) {
  auto body = readBody(req);
  std::string name, text;
  if (!body || !body->is_object() || !field(*body, "name", name) ||
      !field(*body, "text", text))
    return Error{badInput};
  auto saved = saveInOutput(name, ".csv", "\xEF\xBB\xBF" + text);
  if (auto* e = std::get_if<Error>(&saved)) return *e;
  const std::string& path = std::get<std::string>(saved);
  openFile(path);
  return pathAnswer(path);
}

Result folderOp(const Request&) {
  std::string dir = outputDir();
  if (auto refused = outputRefused(dir)) return Error{faultMessage(refused.error())};
  openFile(dir);
  return std::monostate{};
}
