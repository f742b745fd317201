#include "launcher/gui/web_links.h"

#include <QPointer>
#include <QWidget>

#include "launcher/gui/texts.h"

namespace korvane::launcher::gui {

void open_web_page(const WindowContext& context, std::function<std::string()> address) {
  QPointer<QWidget> window = context.window;
  Dialogs* dialogs = context.dialogs;
  context.runner->run<Status>([open = context.calls->links.open_url,
                               address = std::move(address)] { return open(address()); },
                              [window, dialogs](Result<Status> opened) {
                                if (opened && opened->ok())
                                  return;
                                const std::string error =
                                    !opened ? opened.error() : opened->error();
                                dialogs->error(window, QStringLiteral("打开网页"),
                                               QStringLiteral("无法打开网页：") + q(error));
                              });
}

}  // namespace korvane::launcher::gui
