// The front door: requests of any method, path, query, Host, token and body through the gate
// and the routes that need no token. A request that does not carry the run's Host is
// refused with 403, and one with a wrong token never reaches an operation.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "app.h"
#include "embedded.h"
#include "fuzz.h"
#include "gate.h"
#include "response.h"

namespace {

Handler& gate() {
  static Handler h = [] {
    // No program of the machine is started, and nothing is written outside a folder of its own.
    static std::string home = "/tmp/ledgrove-fuzz-" + std::to_string(getpid());
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("PATH", "/nonexistent", 1);
    app.MainPage = embedded::main_html;
    app.KitPage = embedded::kit_html;
    app.CoreJS = embedded::core_js;
    app.Emblem = embedded::emblem_png;
    app.Logo = embedded::logo_png;
    addr = "127.0.0.1:47936";
    token = std::string(48, 'a');
    return handler([] {});
  }();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Request req;
  req.method = std::string(field(in));
  std::string_view target = field(in);
  auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  // "=" stands for the run's own Host, so that most inputs pass the first check.
  std::string_view host = field(in);
  req.hosts.push_back(host == "=" ? addr : std::string(host));
  req.token = std::string(field(in));
  req.fetchSite = std::string(field(in));
  req.body = std::string(in);
  Step step = gate()(req);
  if (req.hosts[0] != addr) FUZZ_CHECK(step.now && step.now->status == 403);
  // With a wrong token only the routes outside the API answer anything but a refusal; those
  // are all quick, and run here as the service would run them.
  if (!step.now && step.run && !req.path.starts_with("/api/")) step.run(req);
  if (req.path.starts_with("/api/") && req.token != token && step.now) FUZZ_CHECK(step.now->status != 200);
  if (req.path.starts_with("/api/") && req.token != token) FUZZ_CHECK(step.now);
  return 0;
}
