#include "cmd/kubeconfig/kubeconfig.h"
