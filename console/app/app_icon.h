// The application icon, from the program's resources.
#pragma once

#include <QIcon>

QIcon AppIcon();
