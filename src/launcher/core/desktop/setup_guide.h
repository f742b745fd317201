#pragma once

#include <string>
#include <string_view>
#include <vector>

// The step-by-step setup guide of each role.
namespace korvane::launcher {

struct SetupStep {
  std::string title;  // one line
  std::string body;   // lines joined by single line feeds, none at the end
};

// The role's four steps; any role but manager gets the follower's.
std::vector<SetupStep> setup_steps_for_role(std::string_view role);

// The guide as one plain text: "第 N 步：title", the body and an empty line per step, trailing
// white space removed and one line feed appended.
std::string help_text_for_role(std::string_view role);

// The follower's guide as plain text.
extern const std::string HELP_TEXT;

}  // namespace korvane::launcher
