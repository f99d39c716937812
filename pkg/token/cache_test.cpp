#include "pkg/token/cache.h"
