#include <string>
#include <vector>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  zeb::cmd::kubeconfig::SetProgramArgs(std::vector<std::string>(argv, argv + argc));
  zeb::cmd::SetUp();
  return zeb::cmd::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
