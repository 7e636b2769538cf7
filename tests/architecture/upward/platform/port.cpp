// A platform file that needs a display.
#include "platform/port.h"
#include <QGuiApplication>
