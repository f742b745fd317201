/*
 * Converts between the library's strings and paths and Qt's, and words failures for the user.
 * Library text is taken as UTF-8 and paths pass through UTF-16, so Chinese names survive on either
 * system.
 */
#include "launcher/gui/texts.h"

#include <QDir>
#include <array>
#include <utility>

namespace korvane::launcher::gui {

namespace {

// Pieces of the transfer library's messages and what they mean for the user.
constexpr std::array<std::pair<const char*, const char*>, 10> NETWORK_FAILURES{{
    {"resolve host", "网络连接失败：无法解析服务器地址，请检查网络。"},
    {"resolve proxy", "网络连接失败：无法解析代理地址，请检查网络。"},
    {"Timeout was reached", "网络连接超时，请检查网络后重试。"},
    {"timed out", "网络连接超时，请检查网络后重试。"},
    {"connect to server", "网络连接失败：无法连接服务器，请检查网络。"},
    {"Connection refused", "网络连接失败：服务器拒绝连接。"},
    {"SSL", "网络连接失败：与服务器的安全连接未能建立。"},
    {"certificate", "网络连接失败：服务器证书未通过校验。"},
    {"Failure when receiving data", "网络连接中断，请稍后重试。"},
    {"Server returned nothing", "网络连接中断，请稍后重试。"},
}};

}  // namespace

QString q(std::string_view text) {
  // The length is passed along because a string_view need not end in a zero.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString path_text(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

std::filesystem::path path_from_text(const QString& text) {
  // From UTF-16, which both systems' paths take whole; narrow text would go through the Windows
  // code page.
  std::filesystem::path path = text.toStdU16String();
  return path;
}

QString failure_text(const std::string& error) {
  const QString text = q(error);
  // The first matching row wins, whatever the case of the letters: a text with both "SSL" and
  // "certificate" gets the SSL sentence.
  for (const auto& [piece, sentence] : NETWORK_FAILURES) {
    if (text.contains(QLatin1String(piece), Qt::CaseInsensitive))
      return QString::fromUtf8(sentence) + QStringLiteral("\n详情：") + text;
  }
  return text;
}

QString without_prefix(const QString& text, const QString& prefix) {
  if (!text.startsWith(prefix))
    return text;
  QString rest = text.mid(prefix.size());
  // One colon at most is dropped, then the outer blanks: "下载失败： 超时" without "下载失败" becomes "超时".
  if (rest.startsWith(QStringLiteral("：")) || rest.startsWith(QLatin1Char(':')))
    rest = rest.mid(1);
  return rest.trimmed();
}

}  // namespace korvane::launcher::gui
