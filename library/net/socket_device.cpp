/*
 * Holds the sockets layer a test installed; Current returns it, or the system's layer while none
 * is installed.
 */
#include "socket_device.h"

namespace ulx::net_socket {

namespace {
// Unguarded by any lock, so Install must not overlap calls through Current.
Sockets* g_installed = nullptr;
}  // namespace

Sockets& Current() { return g_installed != nullptr ? *g_installed : SystemSockets(); }

Sockets* Install(Sockets* sockets) {
    Sockets* previous = g_installed;
    g_installed = sockets;
    return previous;
}

}  // namespace ulx::net_socket
