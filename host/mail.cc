// Sending a saved file on: the mail program's new message with the file attached, or the file
// shown in its folder for the user to drag into a message.
#include "mail.h"

#include <boost/json.hpp>

#include "feed.h"
#include "platform.h"
#include "storage.h"

namespace json = boost::json;

namespace {

constexpr char notSaved[] = "הקובץ לא נמצא בתיקייה של התוכנה. שומרים את המסמך שוב ומנסים שוב.";
// A subject and a short letter; far below what a command line or a mail program takes.
constexpr std::size_t subjectLimit = 300;
constexpr std::size_t bodyLimit = 4000;

}  // namespace

bool savedFile(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  std::string name = path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return false;
  // The path the host itself gave for the name: anything that climbs out, or names a folder
  // inside, reads differently.
  return joinPath(outputDir(), name) == path && pathState(path) == PathState::present;
}

Result mailOp(const Request& req) {
  auto body = readBody(req);
  std::string to, subject, text, path;
  if (!body || !body->is_object() || !field(*body, "to", to) || !field(*body, "subject", subject) ||
      !field(*body, "body", text) || !field(*body, "path", path))
    return Error{badInput};
  // One plain address, as a mail link takes it: nothing that a mail program reads as an option.
  if (to.find('?') != std::string::npos || !isMailLink("mailto:" + to) || subject.size() > subjectLimit ||
      text.size() > bodyLimit)
    return Error{badInput};
  if (!savedFile(path)) return Error{notSaved};
  bool attached = mailWith(to, subject, text, path);
  if (!attached) selectInFolder(path);
  return json::value(json::object{{"attached", attached}});
}

Result revealOp(const Request& req) {
  auto body = readBody(req);
  std::string path;
  if (!body || !body->is_object() || !field(*body, "path", path)) return Error{badInput};
  if (!savedFile(path)) return Error{notSaved};
  selectInFolder(path);
  return std::monostate{};
}
