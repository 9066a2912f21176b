// Finding a window's control by object name in the dialog tests; a missing
// control ends the test program at once, since every later check would
// dereference it.
#pragma once

#include <QObject>
#include <QtGlobal>

namespace ulx::testing {

template <typename W>
W* FindControl(const QObject& parent, const char* name) {
    auto* w = parent.findChild<W*>(name);
    if (w == nullptr) qFatal("no control %s", name);
    return w;
}

}  // namespace ulx::testing
