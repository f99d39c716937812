#include "pkg/util/logs/logs.h"
