#include <string>
#include <vector>

#include "cmd/kubeconfig/kubeconfig.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  kubeconfigcmd::SetProgramArgs(std::vector<std::string>(argv, argv + argc));
  cmd::SetUp();
  return cmd::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
