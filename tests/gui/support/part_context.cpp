/*
 * Wires recorded links and a text-keeping busy display into the library calls and gate that a
 * window part is given.
 */
#include "support/part_context.h"

namespace korvane::testing {

PartContext::PartContext(std::string role)
    : calls(scripted_library(core, nullptr)), role_(std::move(role)) {
  // Captures the shared list itself, not `this`.
  calls.links.open_url = [opened = opened](std::string_view url) {
    opened->emplace_back(url);
    return Status::success();
  };
  launcher::gui::BusyDisplay display;
  display.show = [this](const QString& shown, const std::optional<QString>& below) {
    // An empty text keeps the old status; for `below`, only an absent value keeps the old detail.
    if (!shown.isEmpty())
      status = shown;
    if (below)
      detail = *below;
  };
  display.restore = [this] { status = detail = QStringLiteral("(live)"); };
  busy.set_display(std::move(display));
}

PartContext::~PartContext() {
  // Results still on their way find no part to reach.
  delete runner;
}

launcher::gui::WindowContext PartContext::context() {
  // Mostly pointers into this object, so the context must not outlive it.
  return {window.get(), role_, role_ == "manager", &calls,  dialogs.get(),
          runner,       &busy, clock.get(),        &closing};
}

}  // namespace korvane::testing
