#pragma once

// What the update code takes from the rest of the launcher library: the install layout, the
// version, the configured cloud URL and user key, the roles and the EA kinds.
#include "launcher/core/constants.h"
#include "launcher/core/ea_payload.h"
#include "launcher/core/layout.h"
#include "launcher/core/roles.h"
#include "launcher/core/user_key.h"
