#pragma once

#include <QWidget>

#include "launcher/gui/window_context.h"

class QLabel;

namespace korvane::launcher::gui {

// The line "当前 User Key：" with the configured key, "（本机客人）" after a guest key. Assistive
// technology reads the key as the value's name and the caption as its description.
class KeyLine : public QWidget {
  Q_OBJECT

 public:
  KeyLine(const WindowContext& context, QWidget* parent);

  // Reads the key again off the window thread.
  void refresh();

 private:
  WindowContext context_;
  QLabel* key_ = nullptr;
};

}  // namespace korvane::launcher::gui
