#include "pkg/token/aksk.h"
