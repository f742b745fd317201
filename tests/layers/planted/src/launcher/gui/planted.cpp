// The window reads the configuration only through the launcher library.
#include "common/config.h"
