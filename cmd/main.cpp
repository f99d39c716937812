#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  cmd::SetUp();
  return cmd::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
