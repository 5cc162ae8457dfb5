#include "opened.h"

#include <boost/json.hpp>
#include <filesystem>
#include <optional>

#include "http_client.h"
#include "locks.h"
#include "storage.h"

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {
// A backup file holds work data, which a save may not pass; a larger file is no backup.
constexpr std::uintmax_t openedCap = 40u << 20;
constexpr auto handLimit = std::chrono::seconds(3);

struct Kept {
  std::string name;
  std::optional<std::string> text;  // nullopt: it could not be read
};
Mutex keptLock;
std::optional<Kept> kept GUARDED_BY(keptLock);
}  // namespace

std::string openedArgument(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (!a.empty() && a[0] != '-') return a;
  return "";
}

void keepOpened(const std::string& path) {
  Kept k;
  fs::path p = nativePath(path);
  k.name = utf8Path(p.filename());
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) {
    auto size = fs::file_size(p, ec);
    if (!ec && size <= openedCap) k.text = readWhole(path);
  }
  Lock lock(keptLock);
  kept = std::move(k);
}

bool handOpened(const std::string& address, const std::string& holderToken, const std::string& path) {
  // The running copy may have started in another folder: it gets the path whole.
  std::error_code ec;
  fs::path whole = fs::absolute(nativePath(path), ec);
  std::string body = json::serialize(json::object{{"path", ec ? path : utf8Path(whole)}});
  auto reply = loopbackRequest("POST", address, "/api/open", body, {{"X-Token", holderToken}}, handLimit, 4096);
  return reply && reply->status == 200;
}

Result openedOp(const Request&) {
  std::optional<Kept> k;
  {
    Lock lock(keptLock);
    k.swap(kept);
  }
  json::object out;
  if (!k) return json::value(std::move(out));
  out["name"] = k->name;
  if (k->text)
    out["text"] = std::move(*k->text);
  else
    out["unread"] = true;
  return json::value(std::move(out));
}

Result openOp(const Request& req) {
  auto body = readBody(req);
  std::string path;
  if (!body || !body->is_object() || !field(*body, "path", path) || path.empty()) return Error{badInput};
  keepOpened(path);
  return std::monostate{};
}
