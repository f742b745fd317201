#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The entry functions of the fuzz targets. Each takes one input and runs it through the code
// that meets outside data, checking what must hold for every input; the libFuzzer mains and the
// replay of kept crash inputs in the ordinary tests call the same functions.
namespace korvane::fuzzing {

// Nothing when every check held, else what broke.
using Finding = std::optional<std::string>;
using Entry = Finding (*)(std::string_view input);

// Requests through the route table and handlers on an in-memory service context. Without a NUL
// byte the input is one request and the configuration is the defaults; with NUL bytes, the first
// piece is the configuration file's text and each further piece one request, served in order on
// the same context. A request reads as "METHOD TARGET [VERSION]", header lines, an empty line,
// then the body.
Finding request_entry(std::string_view input);
// The configuration file's text through the configuration reader, and the text a save writes
// back through it.
Finding config_entry(std::string_view input);
// origin.txt bytes through the text decoder and the line splitter.
Finding origin_text_entry(std::string_view input);
// Two version texts (split at the first line feed) through the version parser and comparison.
Finding version_entry(std::string_view input);
// A ZIP member's name through the name confinement.
Finding zip_name_entry(std::string_view input);

struct Target {
  std::string_view name;  // the folder name under fuzz/corpus and fuzz/regressions
  Entry entry;
};

std::span<const Target> targets();

}  // namespace korvane::fuzzing
