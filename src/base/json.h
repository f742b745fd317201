#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvane {
// Every JSON value of the system keeps its members in the order they came.
using Json = nlohmann::ordered_json;
}  // namespace korvane

// The JSON type, its parser and its writer are compiled once, in json.cpp, rather than in every
// file that uses them: they are most of what a file of this tree costs the compiler.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<korvane::Json>;
extern template class nlohmann::detail::lexer<
    korvane::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<
    korvane::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<
    korvane::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    korvane::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
