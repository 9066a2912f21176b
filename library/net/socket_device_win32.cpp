// The network readers' sockets through Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "connect_within.h"
#include "socket_device.h"

namespace ulx::net_socket {

namespace {

// Winsock is started once for the process and left running: a library can't
// tell when its host's last socket use is over.
bool Started() {
    // The once_flag makes WSAStartup run at most once even when several threads connect at the
    // same moment. started records whether that start succeeded, and a failed start is never
    // retried, so every later Connect returns kFailed.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

AddressList<addrinfo> Lookup(const std::string& host, const std::string& service, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICSERV expects the service to be a decimal port string. With numericOnly set, a host
    // name fails instead of going to a name lookup.
    hints.ai_flags = (numericOnly ? AI_NUMERICHOST : 0) | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // The deleter frees the chain once the last copy of the list is gone. It skips the null list
    // that a failed lookup leaves, so callers must check status before walking the list.
    return {status, std::shared_ptr<addrinfo>(list, [](addrinfo* chain) {
                if (chain != nullptr) ::freeaddrinfo(chain);
            })};
}

// Waits for one socket; 1 ready, 0 timed out, -1 failed.
int WaitFor(SOCKET s, short events, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    // With one descriptor, WSAPoll returns 0 or 1. An error or hang-up on the socket also counts
    // as ready even though it was not asked for.
    const int r = ::WSAPoll(&p, 1, timeoutMs);
    if (r == SOCKET_ERROR) return -1;
    return r;
}

int ConnectOne(const addrinfo* ai, Clock::time_point deadline, Handle* handle) {
    const SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) return kFailed;
    // Non-blocking lets connect return at once, so the wait is bounded by the deadline. The socket
    // stays non-blocking afterwards, so Send and Recv can return kWouldBlock and callers wait with
    // Poll.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return kFailed;
    }
    // A connect that completes at once skips the wait and goes straight to the socket options.
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        const int e = ::WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            ::closesocket(s);
            return e == WSAECONNREFUSED ? kRefused : kFailed;
        }
        // A refused connection shows as an error event, not as writable.
        const int r = WaitFor(s, POLLWRNORM, MillisLeft(deadline));
        int error = 0;
        int size = sizeof error;
        // A ready socket can still be a failed connection, so SO_ERROR decides. A nonzero value,
        // or a getsockopt failure, ends the attempt.
        if (r <= 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
            error != 0) {
            ::closesocket(s);
            // If WSAPoll itself fails, r is -1 and error stays 0, so the result is kFailed.
            if (r == 0) return kTimedOut;
            return error == WSAECONNREFUSED ? kRefused : error == WSAETIMEDOUT ? kTimedOut : kFailed;
        }
    }
    const BOOL on = TRUE;
    // TCP_NODELAY sends short frames without delay. SO_KEEPALIVE lets an idle connection to a dead
    // peer end in an error. If either option fails, the attempt fails.
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        ::closesocket(s);
        return kFailed;
    }
    *handle = static_cast<Handle>(s);
    return 0;
}

// One mapping of Winsock's errors for sends and receives.
long ErrorOf(int e) {
    switch (e) {
        case WSAEWOULDBLOCK: return kWouldBlock;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN: return kReset;
        default: return kFailed;
    }
}

class PlatformSockets final : public Sockets {
public:
    int Connect(const char* host, std::uint16_t port, int timeoutMs, Handle* handle) override {
        if (!Started()) return kFailed;
        return ConnectWithin(host, port, timeoutMs, Lookup, ConnectOne, handle);
    }

    long Send(Handle handle, const std::uint8_t* data, std::size_t count) override {
        // send and recv take an int length, so a larger count is cut to INT_MAX. The caller sees a
        // short count, as with any partial send.
        const int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        const int n = ::send(static_cast<SOCKET>(handle), reinterpret_cast<const char*>(data), chunk, 0);
        return n == SOCKET_ERROR ? ErrorOf(::WSAGetLastError()) : n;
    }

    long Recv(Handle handle, std::uint8_t* buffer, std::size_t count) override {
        const int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        const int n = ::recv(static_cast<SOCKET>(handle), reinterpret_cast<char*>(buffer), chunk, 0);
        // A zero from recv means the peer closed the connection in order; errors become negative
        // codes through ErrorOf.
        return n == SOCKET_ERROR ? ErrorOf(::WSAGetLastError()) : n;
    }

    int Poll(Handle handle, bool wantRead, int timeoutMs) override {
        // Since error events also report ready, a 1 can come from a failed socket; the following
        // Send or Recv then returns the error.
        const int r = WaitFor(static_cast<SOCKET>(handle), wantRead ? POLLRDNORM : POLLWRNORM, timeoutMs);
        return r < 0 ? kFailed : r;
    }

    void Close(Handle handle) override { ::closesocket(static_cast<SOCKET>(handle)); }
};

}  // namespace

Sockets& SystemSockets() {
    // A function-local static is built once, on first call, in a thread-safe way, and is shared by
    // every caller.
    static PlatformSockets system;
    return system;
}

}  // namespace ulx::net_socket
