#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QString>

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

}  // namespace korvane::testing
