#include "pkg/token/signer/signature.h"
