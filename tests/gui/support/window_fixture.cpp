#include "support/window_fixture.h"

#include <QtTest>

#include "support/widgets.h"

namespace korvane::testing {

void WindowFixture::make_window_fixture() {
  core = std::make_unique<ScriptedCore>();
  dialogs = std::make_shared<RecordingDialogs>();
}

void WindowFixture::drop_window_fixture() {
  core.reset();  // lets held calls go
  delete app.data();
}

launcher::gui::BridgeLauncherApp* WindowFixture::open_window(
    const std::string& role, const launcher::gui::WindowTimings& timings,
    const std::function<void(launcher::gui::WindowSeams&)>& adjust) {
  launcher::gui::WindowSeams seams = WindowSeamsFor::make(*core, dialogs, timings);
  if (adjust)
    adjust(seams);
  delete app.data();
  app = new launcher::gui::BridgeLauncherApp(role, std::move(seams));
  app->show();
  if (!QTest::qWaitForWindowExposed(app.data(), THREAD_WAIT_MS))
    qWarning("window not exposed");
  return app.data();
}

launcher::gui::BridgeLauncherApp* WindowFixture::open_and_read_status(
    const std::string& role, const launcher::gui::WindowTimings& timings) {
  open_window(role, timings);
  if (!wait_for([&] {
        QLabel* status = label(app.data(), "status_label");
        return status != nullptr && status->text() != QStringLiteral("正在检测…");
      }))
    qWarning("no first status read");
  return app.data();
}

}  // namespace korvane::testing
