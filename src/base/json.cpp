/*
 * Holds the compiled copies of the JSON templates that base/json.h declares extern. The two lists
 * must match: a template declared extern there but not instantiated here can leave its users with
 * unresolved symbols at link time.
 */
#include "base/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<korvane::Json>;
template class nlohmann::detail::lexer<korvane::Json,
                                       nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<korvane::Json,
                                        nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<
    korvane::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<
    korvane::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
