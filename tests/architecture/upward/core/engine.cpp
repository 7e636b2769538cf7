// A core file that reaches up into the views' layer.
#include "core/engine.h"
#include "qml/theme.h"
