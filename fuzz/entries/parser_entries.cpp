// The small parsers that meet outside text: the configuration file, origin.txt, version texts
// from the cloud and member names inside downloaded archives.
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/json_rules.h"
#include "fuzz_entries.h"
#include "launcher/core/terminals/text_decoding.h"
#include "launcher/core/update/version_order.h"
#include "launcher/core/update/zip_extract.h"

namespace korvane::fuzzing {
namespace {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Leads C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
    // The mask keeps the payload bits of the lead, and min is the smallest code that needs this
    // length.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
      // A continuation byte without a lead, C0, C1, or F5 and above, which would pass U+10FFFF.
      return false;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
    // within bounds.
    if (i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      // Each continuation byte adds six bits. E2 82 AC goes 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // The lead ranges alone let some bad codes through: E0 80 80 yields 0, below min; ED A0 80
    // yields the surrogate D800; F4 90 80 80 yields 0x110000.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The last three marks take several bytes in UTF-8, so each mark is searched as a string instead
// of testing single bytes.
bool holds_line_break(std::string_view line) {
  for (std::string_view mark :
       {"\r", "\n", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
    if (line.find(mark) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

// Any text, however broken, must give an object holding every default key, so that code using the
// configuration can count on the keys being there.
Finding config_entry(std::string_view input) {
  const Json config = common::config_from_text(input);
  if (!config.is_object())
    return "the configuration is not an object";
  const Json defaults = common::default_config();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    if (!config.contains(it.key()))
      return "the configuration lacks " + it.key();
  }
  // What a save writes must read back as the same configuration.
  const std::string saved = common::format_config_file(config);
  if (common::config_from_text(saved) != config)
    return "the saved text reads back differently: " + saved.substr(0, 200);
  return std::nullopt;
}

Finding origin_text_entry(std::string_view input) {
  const std::string text = launcher::decode_text_file(input);
  // Checked before the lines: in well-formed UTF-8 a mark cannot match in the middle of another
  // character, so a later hit is a real line break.
  if (!is_utf8(text))
    return "decoded text is not UTF-8";
  for (const std::string& line : launcher::split_lines(text)) {
    if (holds_line_break(line))
      return "a split line holds a line break";
  }
  return std::nullopt;
}

Finding version_entry(std::string_view input) {
  // Without a line feed, substr takes the whole input as the first version and the second is
  // empty; further line feeds stay in the second.
  const size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view second =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  if (launcher::version_sequence(first).empty())
    return "a version with no numbers";
  // This check and the next ask for a strict order: no version precedes itself, and no two precede
  // each other. Otherwise an update could be offered again right after it was installed.
  if (launcher::version_needs_update(first, first))
    return "a version older than itself";
  if (launcher::version_needs_update(first, second) &&
      launcher::version_needs_update(second, first))
    return "two versions each older than the other";
  return std::nullopt;
}

Finding zip_name_entry(std::string_view input) {
  namespace fs = std::filesystem;
  const std::string confined = launcher::confined_member_path(input);
  // An empty result is the refusal of a name, a valid outcome; the checks below apply to accepted
  // names.
  if (confined.empty())
    return std::nullopt;
  if (confined.find('\\') != std::string::npos || confined.front() == '/' || confined.back() == '/')
    return "a separator left at an end or a backslash: " + confined;
  for (const auto& part : fs::path(confined)) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..")
      return "a component that leaves its folder: " + confined;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be taken for
    // control characters, failing every non-ASCII name.
    for (char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
        return "a character Windows refuses: " + confined;
    }
  }
  // Purely lexical, so /target need not exist. "a/b" comes back as "a/b", while "../x" would
  // normalise to "/x" and come back as "../x", which the test refuses.
  const fs::path target("/target");
  const fs::path joined = (target / confined).lexically_normal();
  const fs::path inside = joined.lexically_relative(target);
  if (inside.empty() || *inside.begin() == "..")
    return "a path outside the target: " + confined;
  // A name that is already confined must pass unchanged, so confining it again cannot lead to a
  // different file.
  if (launcher::confined_member_path(confined) != confined)
    return "confining twice changes the name: " + confined;
  return std::nullopt;
}

// Each list entry expands to its name as text and its function, as `config` would to {"config",
// config_entry}. The array is static because the returned span only points at it.
std::span<const Target> targets() {
  static constexpr Target ALL[] = {
#define KORVANE_FUZZ_TARGET(name) {#name, name##_entry},
#include "target_list.h"
#undef KORVANE_FUZZ_TARGET
  };
  return ALL;
}

}  // namespace korvane::fuzzing
