/*
 * Shortens a changelog to a few bullet lines. Blank entries are dropped before anything is
 * counted, so neither the limit nor the total includes them.
 */
#include "launcher/core/update/changelog.h"

#include <vector>

#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::launcher {

std::string format_changelog_brief(const Json& changelog, int max_items) {
  const Json* changes = common::member(changelog, "changes");
  if (changes == nullptr || !changes->is_array())
    return {};

  std::vector<std::string> items;
  for (const Json& entry : *changes) {
    std::string item = common::trim(common::as_text(entry));
    if (!item.empty())
      items.push_back(std::move(item));
  }
  if (items.empty())
    return {};

  // A negative limit counts as zero, which leaves just the closing line.
  const size_t shown = max_items < 0 ? 0 : static_cast<size_t>(max_items);
  std::string text;
  auto add_line = [&text](const std::string& line) {
    if (!text.empty())
      text.push_back('\n');
    text += line;
  };
  for (size_t i = 0; i < items.size() && i < shown; ++i)
    add_line("· " + items[i]);
  // Gives the total, not the remainder: 5 items with a limit of 3 end in "共 5 项".
  if (items.size() > shown)
    add_line("· 等共 " + std::to_string(items.size()) + " 项改进");
  return text;
}

}  // namespace korvane::launcher
