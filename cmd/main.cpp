#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  // Never destroyed, and the process ends without exit handlers: nothing holds what must be
  // released, the output and the logs are flushed by Run, and a short run would otherwise spend
  // a good part of its instructions on destructors.
  auto* app = new zeb::cmd::App(std::vector<std::string>(argv, argv + argc));
  int status = app->Run();
  std::fflush(nullptr);
  _exit(status);
}
