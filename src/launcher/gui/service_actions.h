#pragma once

#include <QList>
#include <QWidget>

#include "launcher/gui/window_context.h"

class QPushButton;

namespace korvane::launcher::gui {

// The two rows of service buttons below the status card: start and stop, then install/repair
// and refresh. Each action runs as a marked task and tells its result in a box.
class ServiceActions : public QWidget {
  Q_OBJECT

 public:
  ServiceActions(const WindowContext& context, QWidget* parent);

  // The buttons a marked task disables.
  QList<QWidget*> buttons() const;

 signals:
  void refresh_requested();

 private:
  void run_action(int index);

  WindowContext context_;
  QList<QPushButton*> buttons_;
};

}  // namespace korvane::launcher::gui
