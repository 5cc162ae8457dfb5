// A stand-in for Chromium's headless printer in the warm-browser tests. With --print-to-pdf=
// it is a one-off run; with --remote-debugging-pipe it speaks the DevTools protocol on its
// descriptors 3 and 4. What it does is chosen by FAKE_PIPE (good, hang, garbage, truncate,
// close, refuse) and FAKE_ONEOFF (whole, none). Every run appends a line to $FAKE_DIR/runs:
// its pid, the pid of a child it keeps (as a browser keeps renderers), "pipe", "oneoff" or
// "other", then its arguments, tab-separated. It ends when its pipe is closed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace json = boost::json;

namespace {

std::string env(const char* k, const char* fallback) {
  const char* v = std::getenv(k);
  return v && *v ? v : fallback;
}

// A PDF's bytes that end as a whole one does and carry `mark`; cut short when `whole` is false.
std::string pdf(const std::string& mark, bool whole) {
  std::string out = "%PDF-1.4\n% " + mark + "\n" + std::string(600, ' ') + "\nstartxref\n116\n%%EOF\n";
  if (!whole) out.resize(out.size() - 30);
  return out;
}

std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = unsigned((unsigned char)in[i]) << 16 | unsigned((unsigned char)in[i + 1]) << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  if (i < in.size()) {
    unsigned v = unsigned((unsigned char)in[i]) << 16 | (i + 1 < in.size() ? unsigned((unsigned char)in[i + 1]) << 8 : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void say(const std::string& bytes) {
  std::string m = bytes;
  m.push_back('\0');
  for (std::size_t off = 0; off < m.size();) {
    ssize_t n = write(4, m.data() + off, m.size() - off);
    if (n <= 0) std::exit(0);
    off += std::size_t(n);
  }
}

void answer(const json::object& m, json::object result) {
  json::object a{{"id", m.at("id")}, {"result", std::move(result)}};
  if (auto* s = m.if_contains("sessionId")) a["sessionId"] = *s;
  say(json::serialize(a));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = env("FAKE_DIR", "/tmp");
  std::vector<std::string> args(argv + 1, argv + argc);
  pid_t child = fork();
  if (child == 0) {
    // As a browser's renderers, it holds no end of the pipe.
    close(3);
    close(4);
    execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto finish = [&](int code) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return code;
  };
  std::string out;
  bool pipe = false;
  for (auto& a : args) {
    if (a.rfind("--print-to-pdf=", 0) == 0) out = a.substr(15);
    if (a == "--remote-debugging-pipe") pipe = true;
  }
  {
    std::ofstream runs(dir + "/runs", std::ios::app);
    runs << getpid() << '\t' << child << '\t' << (pipe ? "pipe" : out.empty() ? "other" : "oneoff");
    for (auto& a : args) runs << '\t' << a;
    runs << '\n';
  }
  if (!pipe) {
    if (!out.empty() && env("FAKE_ONEOFF", "whole") == "whole") std::ofstream(out, std::ios::binary) << pdf(args.back(), true);
    return finish(0);
  }
  std::string mode = env("FAKE_PIPE", "good");
  if (mode == "refuse") return finish(1);
  if (mode == "close") {
    close(3);
    close(4);
    pause();
  }
  std::string url, buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(3, chunk, sizeof chunk);
    if (n <= 0) return finish(0);
    buf.append(chunk, std::size_t(n));
    for (std::size_t nul; (nul = buf.find('\0')) != std::string::npos;) {
      json::object m = json::parse(buf.substr(0, nul)).as_object();
      buf.erase(0, nul + 1);
      if (mode == "hang") continue;
      if (mode == "garbage") {
        say("{\"id\": [}");
        continue;
      }
      std::string method(m.at("method").as_string());
      if (method == "Target.createTarget") answer(m, {{"targetId", "T"}});
      else if (method == "Target.attachToTarget") answer(m, {{"sessionId", "S"}});
      else if (method == "Page.navigate") {
        url = std::string(m.at("params").at("url").as_string());
        answer(m, {{"frameId", "F"}});
        say(R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"S"})");
      } else if (method == "Page.printToPDF") {
        // The settings asked for go into the file, beside the page it was sent to.
        answer(m, {{"data", base64(pdf(url + " " + json::serialize(m.at("params")), mode != "truncate"))}});
      } else answer(m, {});
    }
  }
}
