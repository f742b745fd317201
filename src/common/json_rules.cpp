#include "common/json_rules.h"

#include <vector>

namespace korvane::common {

bool is_non_empty(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool member_non_empty(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && is_non_empty(*value);
}

const Json* first_member(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* value = member(object, key))
      return value;
  }
  return nullptr;
}

std::string as_text(const Json& value) {
  if (value.is_string())
    return value.get<std::string>();
  // null has no text, so a key or account sent as null counts as missing.
  if (value.is_null())
    return {};
  return dump_compact(value);
}

std::string as_text_or_empty(const Json& value) {
  return is_non_empty(value) ? as_text(value) : std::string();
}

std::string member_text(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* value = first_member(object, keys);
  return value == nullptr ? std::string() : as_text(*value);
}

namespace {

// Whether the text nests deeper than MAX_JSON_DEPTH, its objects' squared widths sum past
// MAX_JSON_MEMBER_WORK or it holds more than MAX_JSON_ELEMENTS values, judged from the brackets,
// colons and strings alone; only looked at before parsing, so text that is not JSON at all may pass
// and fail in the parser.
bool exceeds_shape_limits(std::string_view text) {
  // Per open bracket: whether it is an object, and the members counted in it so far.
  struct Level {
    bool object;
    size_t members;
  };
  std::vector<Level> open;
  size_t work = 0;  // the sum of the squared widths of the objects so far
  // Opening brackets and commas outside strings.
  size_t elements = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (open.size() >= MAX_JSON_DEPTH || ++elements > MAX_JSON_ELEMENTS)
        return true;
      open.push_back({c == '{', 0});
    } else if (c == ',') {
      if (++elements > MAX_JSON_ELEMENTS)
        return true;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ':' && !open.empty() && open.back().object) {
      // Each member of an object has exactly one colon outside strings at its own level; the
      // n-th member adds n² - (n-1)² to the sum of squares.
      const size_t n = ++open.back().members;
      work += 2 * n - 1;
      if (work > MAX_JSON_MEMBER_WORK)
        return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // The parser skips one leading byte-order mark itself and, in strict mode, refuses anything
  // after the value but white space. It takes a NUL byte for the end of the input, though, and
  // no valid JSON text holds one, so any NUL makes the text not JSON.
  if (text.find('\0') != std::string_view::npos || exceeds_shape_limits(text))
    return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_ascii(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace korvane::common
