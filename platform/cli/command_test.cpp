#include "platform/cli/command.h"
