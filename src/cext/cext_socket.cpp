// Blocking IPv4 TCP sockets: connecting, waiting with a timeout, sending and receiving,
// address records and the socket streams.
#include "cext/cext_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "core/number_text.h"
#include "core/terminate_request.h"

namespace {

// One limit shared by every socket of the process; atomic, so one thread may change it while
// another starts a wait.
std::atomic<int> timeoutMs{c_socket_posix::defaultTimeoutMs};

// A single receive or send never asks for more than this.
constexpr uint64_t maxTransfer = 0x10000000;

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the network timeout has passed since the wait began;
// interruptions by signals wait again for the time that is left, unless the signal asked the
// program to end. True when ready.
bool waitFor(int fd, short events) {
    // The deadline is fixed once, on a clock that never jumps, so repeated signals can't stretch
    // the wait: with 30000 ms, a signal after 10000 ms leaves about 20000 for the next poll.
    Clock::time_point const end = Clock::now() + std::chrono::milliseconds(c_socket_posix::timeout());
    for (;;) {
        // Looked at before the first poll too, so a pending request gives false even when fd is
        // already ready. Callers can't tell this from a timeout.
        if (terminate_request::pending()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // A negative timeout would make poll wait for good; zero gives one last look.
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        // Errors and hang-ups count as ready as well; the caller's next call on fd finds out which
        // it was.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

void setNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void fillInfo(sockaddr_in const& a, c_socket_info& info) {
    // s_addr is in network byte order, so a plain copy yields the dotted order on any host, while
    // the port needs converting.
    std::memcpy(info.address.bytes, &a.sin_addr.s_addr, 4);
    info.port = ntohs(a.sin_port);
}

} // namespace

t_string c_ip_adress::toString() const {
    char text[20];
    text[0] = 0;
    for (int i = 0; i < 4; i++) {
        if (i) std::strcat(text, ".");
        s2n_numcat(static_cast<int>(bytes[i]), text);
    }
    return t_string(text);
}

void c_socket_posix::setTimeout(int milliseconds) {
    timeoutMs = milliseconds < 1 ? 1 : milliseconds;
}

int c_socket_posix::timeout() {
    return timeoutMs;
}

void c_socket_posix::close() {
    if (descriptor == -1) return;
    // Non-blocking first, so that closing never lingers over unsent data.
    int on = 1;
    ::ioctl(descriptor, FIONBIO, &on);
    ::close(descriptor);
    // Clearing the number makes a second close harmless; the system may already have given it to
    // another file.
    descriptor = -1;
}

int c_socket_posix::openServer(int port, int backlog) {
    close();
    // Checked before the cast to 16 bits, which would turn 65537 into port 1. The old socket is
    // closed by then, even when the port is refused.
    if (port < 0 || port > 65535) return 0;
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof a;
    // getsockname overwrites the record with the port really bound, which is how a request for
    // port 0 learns its number.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(descriptor, backlog) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close();
        return 0;
    }
    return ntohs(a.sin_port);
}

int c_socket_posix::openClient(char const* host, int port) {
    close();
    if (!host || port <= 0 || port > 65535) return 0;
    addrinfo hints{};
    // Asking for IPv4 alone is what makes copying the result into a sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    sockaddr_in a{};
    std::memcpy(&a, found->ai_addr, sizeof a);
    ::freeaddrinfo(found);
    a.sin_port = htons(static_cast<uint16_t>(port));

    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) return 0;
    // Connect without blocking so that an unanswered connection attempt ends at the timeout.
    setNonBlocking(descriptor, true);
    int r = ::connect(descriptor, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // After either of these two errors the attempt goes on in the background, so it is waited for
    // and not repeated.
    if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
        close();
        return 0;
    }
    if (r != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means only that the attempt is over; SO_ERROR tells how it ended, for example
        // with a refusal.
        if (!waitFor(descriptor, POLLOUT) ||
            ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close();
            return 0;
        }
    }
    setNonBlocking(descriptor, false);
    return 1;
}

void c_socket_posix::getInfo(c_socket_info& info) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    info = c_socket_info();
    if (descriptor != -1 && ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        fillInfo(a, info);
}

bool c_socket_posix::getPeerInfo(c_socket_info& info) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    info = c_socket_info();
    if (descriptor == -1 || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    fillInfo(a, info);
    return true;
}

int c_socket_posix::acceptServer(c_socket_posix& client, c_socket_info* info) {
    client.close();
    // A listening socket polls as readable once a connection is queued. A timeout leaves the
    // listener open, and info is written only on success.
    if (descriptor == -1 || !waitFor(descriptor, POLLIN)) return 0;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    int fd = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC);
    if (fd == -1) return 0;
    client.descriptor = fd;
    if (info) fillInfo(a, *info);
    return 1;
}

uint64_t c_socket_posix::readBytes(void* buffer, uint64_t n) {
    uint64_t total = 0;
    char* p = static_cast<char*>(buffer);
    while (total < n && descriptor != -1) {
        uint64_t want = n - total < maxTransfer ? n - total : maxTransfer;
        // Each pass starts a new wait, so the timeout limits the gap between arrivals, not the
        // whole transfer.
        if (!waitFor(descriptor, POLLIN)) {
            close();
            break;
        }
        ssize_t got = ::recv(descriptor, p + total, want, 0);
        // The peer's orderly end leaves the descriptor open, unlike a timeout or an error, so the
        // caller can still send.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            close();
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    return total;
}

uint64_t c_socket_posix::writeBytes(void const* data, uint64_t n) {
    uint64_t total = 0;
    char const* p = static_cast<char const*>(data);
    while (total < n && descriptor != -1) {
        uint64_t want = n - total < maxTransfer ? n - total : maxTransfer;
        if (!waitFor(descriptor, POLLOUT)) {
            close();
            break;
        }
        // A peer that has gone away must fail the send, not end the process with SIGPIPE.
        ssize_t sent = ::send(descriptor, p + total, want, MSG_NOSIGNAL);
        if (sent == 0) break;
        if (sent < 0) {
            // Nothing was sent, so total stands and the same bytes are offered again after a new
            // wait.
            if (errno == EINTR || errno == EAGAIN) continue;
            close();
            break;
        }
        total += static_cast<uint64_t>(sent);
    }
    return total;
}

bool cext_socket::ok() {
    // A failed transfer closes the socket underneath, so the stream turns bad here without okFlag
    // being touched.
    return okFlag && socket && socket->isOpen();
}

uint64_t cext_socket::readBytes(void* p, unsigned long n) {
    return socket ? socket->readBytes(p, n) : 0;
}

uint64_t cext_socket::writeBytes(void const* p, unsigned long n) {
    return socket ? socket->writeBytes(p, n) : 0;
}
