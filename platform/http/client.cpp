#include "platform/http/client.h"
