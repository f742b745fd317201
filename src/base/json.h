#pragma once

#include <nlohmann/json.hpp>

namespace korvane {
// Every JSON value of the system keeps its members in the order they came.
using Json = nlohmann::ordered_json;
}  // namespace korvane
