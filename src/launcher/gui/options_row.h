#pragma once

#include <QWidget>

#include "launcher/gui/window_context.h"

class QCheckBox;

namespace korvane::launcher::gui {

// The row below the EA section: the autostart box, then "设置 User Key", "使用说明" and
// "客服微信", whose presses the window connects.
class OptionsRow : public QWidget {
  Q_OBJECT

 public:
  OptionsRow(const WindowContext& context, QWidget* parent);

  // The state a status read found.
  void show_autostart(bool enabled);

 signals:
  void settings_requested();
  void help_requested();
  void support_requested();

 private:
  // The user's click: the box already shows the requested state.
  void toggle_autostart();

  WindowContext context_;
  QCheckBox* autostart_ = nullptr;
};

}  // namespace korvane::launcher::gui
