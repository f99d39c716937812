#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  zeb::cmd::App app(std::vector<std::string>(argv, argv + argc));
  return app.Run();
}
