#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <string_view>

namespace korvane::testing {

// The widget named `name` below `root`; null (with a warning) when there is none.
template <class W = QWidget>
W* child(const QObject* root, const QString& name) {
  W* found = root->findChild<W*>(name);
  if (found == nullptr)
    qWarning("no widget %s", qPrintable(name));
  return found;
}

inline QPushButton* button(const QObject* root, const QString& name) {
  return child<QPushButton>(root, name);
}

inline QLabel* label(const QObject* root, const QString& name) {
  return child<QLabel>(root, name);
}

// UTF-8 text (the library's and the palette's) as a QString.
inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text colour a label's style sheet sets ("#rrggbb"), or empty.
inline QString status_color(const QLabel* label) {
  const QString sheet = label->styleSheet();
  const int at = sheet.indexOf("color: ");
  return at < 0 ? QString() : sheet.mid(at + 7, 7);
}

}  // namespace korvane::testing
