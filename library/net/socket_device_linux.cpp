// The network readers' sockets through Linux sockets and poll.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "connect_within.h"
#include "socket_device.h"

namespace ulx::net_socket {

namespace {

AddressList<addrinfo> Lookup(const std::string& host, const std::string& service, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = (numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG) | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    return {status, std::shared_ptr<addrinfo>(list, [](addrinfo* chain) {
                if (chain != nullptr) ::freeaddrinfo(chain);
            })};
}

// One address: a non-blocking connect, waited for until the deadline.
int ConnectOne(const addrinfo* ai, Clock::time_point deadline, Handle* handle) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return kFailed;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        return e == ECONNREFUSED ? kRefused : kFailed;
    }
    if (r != 0) {
        pollfd p{fd, POLLOUT, 0};
        do {
            r = ::poll(&p, 1, MillisLeft(deadline));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            ::close(fd);
            return r == 0 ? kTimedOut : kFailed;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return error == ECONNREFUSED ? kRefused : error == ETIMEDOUT ? kTimedOut : kFailed;
        }
    }
    // Requests are small and each waits for its reply: no Nagle delay. Keep-
    // alive lets a host that only listens notice a device server gone dark.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        ::close(fd);
        return kFailed;
    }
    *handle = fd;
    return 0;
}

class PlatformSockets final : public Sockets {
public:
    int Connect(const char* host, std::uint16_t port, int timeoutMs, Handle* handle) override {
        return ConnectWithin(host, port, timeoutMs, Lookup, ConnectOne, handle);
    }

    long Send(Handle handle, const std::uint8_t* data, std::size_t count) override {
        for (;;) {
            const ssize_t n = ::send(static_cast<int>(handle), data, count, MSG_NOSIGNAL);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
            return errno == ECONNRESET || errno == EPIPE ? kReset : kFailed;
        }
    }

    long Recv(Handle handle, std::uint8_t* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t n = ::recv(static_cast<int>(handle), buffer, count, 0);
            if (n > 0) {
                // Acknowledge at once, not after the delayed-ACK timer: a
                // Telnet server answers PURGE-DATA in a small segment of its
                // own, and if it leaves Nagle on, the reply behind that waits
                // for our ACK (40 ms on Linux). The kernel drops quick-ACK mode
                // by itself, so it is asked again after every receive.
                const int on = 1;
                ::setsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            }
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
            return errno == ECONNRESET ? kReset : kFailed;
        }
    }

    int Poll(Handle handle, bool wantRead, int timeoutMs) override {
        pollfd p{static_cast<int>(handle), static_cast<short>(wantRead ? POLLIN : POLLOUT), 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0) return errno == EINTR ? 0 : kFailed;
        return r == 0 ? 0 : 1;
    }

    void Close(Handle handle) override { ::close(static_cast<int>(handle)); }
};

}  // namespace

Sockets& SystemSockets() {
    static PlatformSockets system;
    return system;
}

}  // namespace ulx::net_socket
