#include "cmd/token/token.h"
