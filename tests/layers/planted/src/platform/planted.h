// The operating-system seam sits below the configuration module.
#include "common/config.h"
