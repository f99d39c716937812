#include "pkg/token/password.h"
