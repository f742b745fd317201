// Linked into every window test on Windows: the Qt variables a test run needs, set before main
// (Wine passes no QT_* variable on to a program, and Qt reads these once, after main starts).
// - QtTest writes its report to the debugger (OutputDebugString) unless stderr is a console or
//   QT_FORCE_STDERR_LOGGING is set; under ctest the streams are files or pipes.
// - The offscreen platform reads its fonts from one folder (QT_QPA_FONTDIR): the build machine's
//   CJK fonts, linked into the build folder (tests/gui/CMakeLists.txt).
#include <QByteArray>
#include <QtGlobal>

namespace {

[[maybe_unused]] const bool qt_environment_set =
    qputenv("QT_FORCE_STDERR_LOGGING", QByteArrayLiteral("1")) &&
    qputenv("QT_QPA_FONTDIR", QByteArrayLiteral(KORVANE_TEST_FONT_DIR));

}  // namespace
