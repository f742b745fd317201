// The service must never see the launcher's code, nor any window toolkit.
#include "launcher/core/paths/layout.h"
#include <QWidget>
