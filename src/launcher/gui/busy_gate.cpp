#include "launcher/gui/busy_gate.h"

#include <QWidget>

namespace korvane::launcher::gui {

BusyGate::BusyGate(TaskRunner& runner, Dialogs& dialogs, QWidget* window)
    : runner_(runner), dialogs_(dialogs), window_(window) {}

void BusyGate::add_action_buttons(const QList<QWidget*>& buttons) {
  for (QWidget* button : buttons)
    buttons_.append(button);
}

bool BusyGate::admit() {
  if (!busy_)
    return true;
  dialogs_.info(window_, QStringLiteral("请稍候"),
                QStringLiteral("当前有任务进行中，请等待完成后再试。"));
  return false;
}

void BusyGate::begin(const BusyTexts& texts) {
  busy_ = true;
  ++begun_;
  enable_buttons(false);
  texts_shown_ = !texts.status.isEmpty() || texts.detail.has_value();
  if (texts_shown_)
    emit texts_shown(texts.status, texts.detail);
}

void BusyGate::end() {
  busy_ = false;
  enable_buttons(true);
  if (texts_shown_)
    emit texts_restored();
  texts_shown_ = false;
}

void BusyGate::enable_buttons(bool enabled) {
  // A QPointer turns null when its button is deleted, so such entries are skipped.
  for (const QPointer<QWidget>& button : buttons_)
    if (button)
      button->setEnabled(enabled);
}

}  // namespace korvane::launcher::gui
