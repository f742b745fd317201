#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "launcher/core/terminals/terminal_discovery.h"
#include "launcher/gui/window_context.h"

namespace korvane::launcher::gui {

// The confirmation names at most this many terminals, then the total.
inline constexpr std::size_t EA_CONFIRM_LIST_LIMIT = 30;

// The text of the box that asks before installing the EA of a kind into `terminals`.
QString ea_install_confirmation_text(const QString& kind_name,
                                     const std::vector<TerminalEntry>& terminals,
                                     const QString& ready_message);

// Installing the EA files of a kind into the detected MetaTrader folders, or into one the user
// picks when none was found: after a confirmation for the buttons of the EA section, kind after
// kind with one summary for the reinstall an update asks for.
class EaInstaller : public QObject {
  Q_OBJECT

 public:
  EaInstaller(const WindowContext& context, QObject* parent);

  // The button's flow: payload check, scan, confirmation, install, the result in a box.
  void install(const std::string& kind);
  // Each kind in turn without asking, then kinds_installed() and one box with a line a kind. A
  // kind refused because a marked task runs ends the chain without kinds_installed().
  void install_kinds(std::vector<std::string> kinds);

 signals:
  void kinds_installed();

 private:
  struct Scan;
  // What became of one kind: the line of the summary.
  using Outcome = std::function<void(const QString& line)>;
  void install_one(const std::string& kind, bool ask, Outcome outcome);
  void pick_folder(const std::string& kind, const Scan& scan, bool ask, Outcome outcome);
  void confirm_and_install(const std::string& kind, std::vector<TerminalEntry> terminals,
                           const QString& ready_message, bool ask, Outcome outcome);
  void next_kind(std::vector<std::string> kinds, QStringList lines);

  WindowContext context_;
};

}  // namespace korvane::launcher::gui
