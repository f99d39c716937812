#include "platform/kubeconfig/kubeconfig.h"
