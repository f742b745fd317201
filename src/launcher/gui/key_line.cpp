#include "launcher/gui/key_line.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

KeyLine::KeyLine(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  QFrame* row = plain_frame(this);
  QHBoxLayout* layout = row_layout(row, 0);
  QLabel* caption = make_label(row, QStringLiteral("当前 User Key："), "Muted");
  key_ = make_label(row, QStringLiteral("（未设置）"), "Card");
  key_->setObjectName(QStringLiteral("user_key_label"));
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The key is the value's own text, so its name follows every change; the caption tells what
  // the value is.
  key_->setAccessibleDescription(caption->text());
  caption->setBuddy(key_);
  use_key_font(key_);
  layout->addWidget(caption);
  layout->addWidget(key_);
  layout->addStretch(1);
  add_padded(part_rows(this), row, ROW_PADDING);
}

void KeyLine::refresh() {
  struct Key {
    std::string key;
    bool guest = false;
  };
  context_.runner->run<Key>(
      [calls = context_.calls->service] {
        return Key{calls.bridge_user_key(), calls.is_guest()};
      },
      [this](Result<Key> line) {
        const QString key = line ? q(line->key) : QString();
        if (key.isEmpty())
          key_->setText(QStringLiteral("（未设置）"));
        else if (line->guest)
          key_->setText(key + QStringLiteral("（本机客人）"));
        else
          key_->setText(key);
      });
}

}  // namespace korvane::launcher::gui
