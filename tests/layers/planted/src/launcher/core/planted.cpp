// The launcher library must never see the service's code.
#include "bridge/service.h"
