// The sockets of network readers: every system call the network transport
// makes goes through this one small layer, so that tests can stand a scripted
// peer in for the system, and so the reader itself is the same on every
// platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulx::net_socket {

// Failures, the same on every platform (each back end maps its own errors).
enum Error : int {
    kWouldBlock = -1,   // nothing can be sent or received without waiting
    kUnresolved = -2,   // the host name has no address
    kRefused = -3,      // nobody listens there (or the connection was reset)
    kTimedOut = -4,     // the connection was not made within the bound
    kReset = -5,        // the peer reset the connection
    kFailed = -6,       // any other failure
};

// A connected socket's handle as a plain number (a descriptor or a SOCKET).
using Handle = std::intptr_t;

class Sockets {
public:
    virtual ~Sockets() = default;

    // Resolves host (a name or an address literal) and connects to the first
    // address that takes the connection, within timeoutMs overall. On success
    // stores a non-blocking socket with TCP_NODELAY and keep-alive on in
    // *handle and returns 0; otherwise an Error, nothing left open.
    virtual int Connect(const char* host, std::uint16_t port, int timeoutMs, Handle* handle) = 0;
    // Bytes sent (> 0), or an Error. Never raises SIGPIPE.
    virtual long Send(Handle handle, const std::uint8_t* data, std::size_t count) = 0;
    // Bytes received (> 0), 0 when the peer closed its side, or an Error.
    virtual long Recv(Handle handle, std::uint8_t* buffer, std::size_t count) = 0;
    // Waits until the socket is readable (wantRead) or writable (!wantRead),
    // closed or failed. 1 when so, 0 when timeoutMs ran out (-1: no limit),
    // or an Error.
    virtual int Poll(Handle handle, bool wantRead, int timeoutMs) = 0;
    virtual void Close(Handle handle) = 0;
};

// The platform's own layer, defined by its back end.
Sockets& SystemSockets();

// The layer in use: the system's, unless a test installed its own.
Sockets& Current();

// Puts sockets in place of the system's layer (nullptr restores the
// system's) and returns the layer it replaced. Not for use while a call is
// under way.
Sockets* Install(Sockets* sockets);

}  // namespace ulx::net_socket
