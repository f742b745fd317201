// The EA install flow of the window: the payload check, the scan, the manual pick, the
// confirmation and the install, over real folders and recording dialogs.
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "launcher/core/terminals/ea_install.h"
#include "launcher/gui/ea_installer.h"
#include "platform/text_path.h"
#include "support/launcher_env.h"
#include "support/part_context.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/terminal_fixtures.h"

namespace fs = std::filesystem;
using korvane::launcher::gui::DialogKind;
using korvane::launcher::gui::EaInstaller;
using korvane::testing::PartContext;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;

namespace {

QString text_of(const fs::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

class EaInstallerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<korvane::testing::LauncherEnv> launcher_env;
  std::unique_ptr<korvane::testing::DiscoveryEnv> discovery_env;
  std::unique_ptr<PartContext> parts;
  std::shared_ptr<RecordingDialogs> dialogs;
  EaInstaller* installer = nullptr;

  fs::path payload() const { return launcher_env->resource_dir() / "ea_payload"; }
  fs::path terminals_root() const { return discovery_env->app_data_terminals(); }

  // A data folder found by the automatic search.
  fs::path found_terminal(const std::string& name, bool mt4, bool mt5) const {
    const fs::path folder = terminals_root() / name;
    korvane::testing::make_data_folder(folder, mt4, mt5);
    return folder;
  }

  // The installer of a manager launcher over a small context.
  void open() {
    parts = std::make_unique<PartContext>("manager");
    dialogs = parts->dialogs;
    installer = new EaInstaller(parts->context(), parts->window.get());
  }

  // Waits until `count` dialogs have been shown; the last one.
  RecordingDialogs::Shown wait_for_dialog(int count) {
    if (!korvane::testing::wait_for([&] { return dialogs->shown.size() >= count; }))
      return {DialogKind::Information, "(none)", {}};
    return dialogs->shown.at(count - 1);
  }

 private slots:
  void init() {
    launcher_env = std::make_unique<korvane::testing::LauncherEnv>();
    discovery_env = std::make_unique<korvane::testing::DiscoveryEnv>();
  }

  void cleanup() {
    parts.reset();
    discovery_env.reset();
    launcher_env.reset();
  }

  void missing_payload_is_refused_before_any_scan() {
    korvane::testing::make_payload(payload(), {"mt4/master"});
    found_terminal("A1", true, true);
    open();
    int scans = 0;
    parts->calls.ea.scan = [&scans, scan = parts->calls.ea.scan](const std::string& kind) {
      ++scans;
      return scan(kind);
    };
    installer->install("follower");
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("安装跟单 EA"));
    QTRY_VERIFY(!parts->busy.busy());
    QCOMPARE(scans, 0);
  }

  void a_press_while_busy_is_refused() {
    korvane::testing::make_payload(payload(), {"mt5/follower"});
    open();
    parts->core.hold("install");
    parts->busy.run<korvane::launcher::ActionResult>(
        [install = parts->calls.service.install_or_repair] { return install(); }, {});
    installer->install("follower");
    QCOMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("请稍候"));
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    parts->core.release("install");
  }

  void confirmation_lists_at_most_thirty_terminals_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("30") << 30;
    QTest::newRow("31") << 31;
  }
  void confirmation_lists_at_most_thirty_terminals() {
    QFETCH(int, count);
    korvane::testing::make_payload(payload(), {"mt5/master"});
    for (int i = 0; i < count; ++i)
      found_terminal(QStringLiteral("T%1").arg(i, 2, 10, QChar('0')).toStdString(), false, true);
    open();
    dialogs->answers = {false};
    // While the question waits the scan's texts are gone.
    QString status_while_asked;
    dialogs->on_shown = [&](const RecordingDialogs::Shown&) { status_while_asked = parts->status; };
    installer->install("master");
    QVERIFY(parts->busy.busy());
    QCOMPARE(parts->status, QStringLiteral("◌ 正在扫描终端…"));
    QCOMPARE(parts->detail, QStringLiteral("检测 MT4/MT5 数据目录，准备安装喊单 EA"));
    const auto confirm = wait_for_dialog(1);
    QCOMPARE(status_while_asked, QStringLiteral("(live)"));
    QCOMPARE(confirm.kind, DialogKind::Question);
    QCOMPARE(confirm.title, QStringLiteral("确认安装喊单 EA"));
    const QStringList lines = confirm.text.split('\n');
    QCOMPARE(lines[0], QStringLiteral("将把「喊单 EA」安装到以下 %1 个终端：").arg(count));
    QCOMPARE(lines[1], QString());
    const int listed = std::min(count, 30);
    for (int i = 0; i < listed; ++i) {
      QVERIFY2(lines[2 + 2 * i].startsWith(QStringLiteral("• MT5 · ")),
               qPrintable(lines[2 + 2 * i]));
      QVERIFY(lines[3 + 2 * i].startsWith(QStringLiteral("  ") + text_of(terminals_root())));
    }
    const int after = 2 + 2 * listed;
    if (count > 30)
      QCOMPARE(lines[after], QStringLiteral("… 等共 %1 个").arg(count));
    const int tail = after + (count > 30 ? 1 : 0);
    QCOMPARE(lines.size(), tail + 2);
    QCOMPARE(lines[tail], QString());
    QCOMPARE(lines[tail + 1], QString::fromStdString(
                                  korvane::launcher::ea_assets_ready("master", payload()).message));
    // Declined: nothing is installed and nothing more is said.
    QTRY_VERIFY(!parts->busy.busy());
    QCOMPARE(dialogs->shown.size(), 1);
    QVERIFY(!fs::exists(terminals_root() / "T00" / "MQL5" / "Experts" / "Korvane"));
  }

  void manual_pick_data() {
    QTest::addColumn<bool>("pick");
    QTest::addColumn<QString>("folder");  // relative to the picked data folder
    QTest::addColumn<bool>("mt4_only");
    QTest::addColumn<QString>("outcome");  // "none", "refused" or "confirm"
    QTest::newRow("question declined") << false << "" << false << "none";
    QTest::newRow("chooser cancelled") << true << "" << false << "none";
    QTest::newRow("MQL5 folder") << true << "MQL5" << false << "confirm";
    QTest::newRow("MT4 data folder, MT5 EA only") << true << "." << true << "refused";
  }
  void manual_pick() {
    QFETCH(bool, pick);
    QFETCH(QString, folder);
    QFETCH(bool, mt4_only);
    QFETCH(QString, outcome);
    korvane::testing::make_payload(payload(), {"mt5/follower"});
    const fs::path data = discovery_env->root() / "picked" / "数据";
    korvane::testing::make_data_folder(data, true, !mt4_only);
    open();
    dialogs->answers = {pick, false};
    QString chosen;
    if (!folder.isEmpty()) {
      chosen = text_of((data / folder.toStdString()).lexically_normal());
      dialogs->folders = {chosen};
    }
    QList<bool> busy_while_asked;
    dialogs->on_shown = [&](const RecordingDialogs::Shown&) {
      busy_while_asked << parts->busy.busy();
    };
    installer->install("follower");
    const auto question = wait_for_dialog(1);
    QCOMPARE(question.kind, DialogKind::Question);
    QCOMPARE(question.title, QStringLiteral("安装跟单 EA"));
    const QStringList lines = question.text.split('\n');
    QCOMPARE(lines.first(), QStringLiteral("未检测到 MT4/MT5 终端数据目录。"));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("是否手动选择目录？"));
    QVERIFY(lines.last().startsWith(
        QStringLiteral("提示：在 MT4/MT5 中打开「文件 → 打开数据文件夹」")));
    QVERIFY(!busy_while_asked.first());

    if (outcome == "none") {
      QCOMPARE(dialogs->shown.size(), 1);
      QCOMPARE(dialogs->folder_titles.size(), pick ? 1 : 0);
      return;
    }
    QCOMPARE(dialogs->folder_titles,
             QList<QString>{QStringLiteral("选择 MetaTrader 数据目录（安装跟单 EA）")});
    const auto next = wait_for_dialog(2);
    if (outcome == "refused") {
      QCOMPARE(next.kind, DialogKind::Error);
      QCOMPARE(next.title, QStringLiteral("安装跟单 EA"));
      QVERIFY(next.text.startsWith(QStringLiteral("所选目录不是有效的 MetaTrader 数据目录。\n")));
      QVERIFY(next.text.endsWith(QStringLiteral("\n当前选择：") + chosen));
      QCOMPARE(dialogs->shown.size(), 2);
      return;
    }
    QCOMPARE(next.kind, DialogKind::Question);
    QCOMPARE(next.title, QStringLiteral("确认安装跟单 EA"));
    QVERIFY2(next.text.contains(QStringLiteral("\n• MT5 · ")), qPrintable(next.text));
    QVERIFY(next.text.startsWith(QStringLiteral("将把「跟单 EA」安装到以下 1 个终端：")));
  }

  void install_summary_data() {
    QTest::addColumn<int>("broken");  // of two found terminals, this many cannot take the files
    QTest::addColumn<DialogKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("all written") << 0 << DialogKind::Information << "安装跟单 EA";
    QTest::newRow("one failed") << 1 << DialogKind::Information << "安装跟单 EA";
    QTest::newRow("all failed") << 2 << DialogKind::Error << "安装跟单 EA 失败";
  }
  void install_summary() {
    QFETCH(int, broken);
    QFETCH(DialogKind, kind);
    QFETCH(QString, title);
    korvane::testing::make_payload(payload(), {"mt4/follower", "mt5/follower"});
    const fs::path one = found_terminal("ONE", true, false);
    const fs::path two = found_terminal("TWO", false, true);
    const fs::path experts[] = {one / "MQL4" / "Experts", two / "MQL5" / "Experts"};
    for (int i = 0; i < broken; ++i)
      std::ofstream(experts[i] / "Korvane") << "a file where the EA folder goes";
    open();
    dialogs->answers = {true};
    installer->install("follower");
    QCOMPARE(wait_for_dialog(1).kind, DialogKind::Question);
    QVERIFY(parts->busy.busy());
    QCOMPARE(parts->status, QStringLiteral("◌ 正在安装 EA…"));
    QCOMPARE(parts->detail, QStringLiteral("安装跟单 EA 到 2 个终端"));
    const auto summary = wait_for_dialog(2);
    QCOMPARE(summary.kind, kind);
    QCOMPARE(summary.title, title);
    QTRY_VERIFY(!parts->busy.busy());
    for (int i = broken; i < 2; ++i)
      QVERIFY2(fs::is_directory(experts[i] / "Korvane") && !fs::is_empty(experts[i] / "Korvane"),
               korvane::platform::path_to_utf8(experts[i]).c_str());
  }

  void the_files_land_in_a_wine_prefix() {
#ifdef _WIN32
    QSKIP(
        "Linux only: Windows programs find terminals in the Windows folders, never a Wine prefix");
#endif
    // Without the Windows variables the search looks into the Wine prefix.
    discovery_env.reset();
    discovery_env = std::make_unique<korvane::testing::DiscoveryEnv>(false);
    korvane::testing::make_payload(payload(), {"mt5/follower"});
    const fs::path data = discovery_env->prefix_app_data_terminals() / "ABCDEF0123456789";
    korvane::testing::make_data_folder(data, false, true);
    open();
    dialogs->answers = {true};
    installer->install("follower");
    const auto summary = wait_for_dialog(2);
    QCOMPARE(summary.kind, DialogKind::Information);
    QVERIFY2(summary.text.contains(QStringLiteral("→ Korvane(跟单)-v")), qPrintable(summary.text));
    const fs::path folder = data / "MQL5" / "Experts" / "Korvane";
    QVERIFY(fs::exists(data / "MQL5" / "Files" / "Korvane_config.ini"));
    bool has_ea = false;
    for (const auto& entry : fs::directory_iterator(folder))
      has_ea = has_ea || entry.path().extension() == ".ex5";
    QVERIFY(has_ea);
  }
};

QTEST_MAIN(EaInstallerTest)
#include "ea_installer_test.moc"
