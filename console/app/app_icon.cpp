/*
 * Builds the application icon from the program's resource path on each call.
 */
#include "app_icon.h"

QIcon AppIcon() { return QIcon(":/ulxreaderapp/app_icon.png"); }
