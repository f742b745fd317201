#include "launcher/gui/launcher_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

void install_qt_translations(QCoreApplication& app) {
  // The standard buttons of Qt's own boxes ("是", "否", "确定", "取消") speak the window's
  // language whatever the desktop's is.
  // Qt's translations folder first; else the copy built into the program (Windows, where no
  // package brings them).
  auto* translator = new QTranslator(&app);
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  for (const QString& folder :
       {QLibraryInfo::path(QLibraryInfo::TranslationsPath), QStringLiteral(":/translations")}) {
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      return;
    }
  }
  delete translator;
}

int run_launcher(int argc, char** argv) {
  QApplication app(argc, argv);
  install_qt_translations(app);
  set_default_fonts();
  auto* window = new BridgeLauncherApp();
  // The close sequence destroys the window; that ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(window, &QObject::destroyed, &app, [] { QApplication::quit(); });
  window->show();
  return QApplication::exec();
}

}  // namespace korvane::launcher::gui
