// Entry point: the profile gets the embedded pages and pictures, then start-up runs.
#include "app.h"
#include "embedded.h"
#include "opened.h"
#include "platform.h"
#include "startup.h"

int main(int argc, char** argv) {
  app.MainPage = embedded::main_html;
  app.KitPage = embedded::kit_html;
  app.CoreJS = embedded::core_js;
  app.Emblem = embedded::emblem_png;
  app.Logo = embedded::logo_png;
  return run(openedArgument(programArguments(argc, argv)));
}
