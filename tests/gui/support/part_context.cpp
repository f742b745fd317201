#include "support/part_context.h"

namespace korvane::testing {

PartContext::PartContext(std::string role)
    : calls(scripted_library(core, nullptr)), role_(std::move(role)) {
  calls.links.open_url = [opened = opened](std::string_view url) {
    opened->emplace_back(url);
    return Status::success();
  };
  QObject::connect(&busy, &launcher::gui::BusyGate::texts_shown,
                   [this](const QString& shown, const std::optional<QString>& below) {
                     if (!shown.isEmpty())
                       status = shown;
                     if (below)
                       detail = *below;
                   });
  QObject::connect(&busy, &launcher::gui::BusyGate::texts_restored,
                   [this] { status = detail = QStringLiteral("(live)"); });
}

PartContext::~PartContext() {
  // Results still on their way find no part to reach.
  delete runner;
}

launcher::gui::WindowContext PartContext::context() {
  return {window.get(), role_, role_ == "manager", &calls, dialogs.get(),
          runner,       &busy, clock.get()};
}

}  // namespace korvane::testing
