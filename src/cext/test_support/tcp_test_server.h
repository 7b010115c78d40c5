// A TCP server for tests, written on the plain POSIX calls (not on the socket class under test):
// it listens on 127.0.0.1 on a port the system chooses and runs the test's handler for each
// connection on a thread of its own. Every wait of the server polls
// a stop flag, so destroying the server never waits on a client. Header-only so that it enters
// no library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One accepted connection as the handler sees it.
class TestConnection {
public:
    TestConnection(int descriptor, std::atomic<bool> const& stop) : fd(descriptor), stopping(stop) {}
    ~TestConnection() { closeNow(); }

    // Waits until the peer sent something, closed, or the server stops; true when readable.
    bool waitReadable() {
        while (fd != -1 && !stopping) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 20);
            if (r > 0) return true;
        }
        return false;
    }
    // One byte; false at the end of the connection.
    bool readByte(char& c) { return waitReadable() && ::recv(fd, &c, 1, 0) == 1; }
    // A line up to LF, without the CR LF; false when the connection ended first.
    bool readLine(std::string& line) {
        line.clear();
        char c;
        while (readByte(c)) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
            line += c;
        }
        return false;
    }
    // Exactly n bytes, or what came before the end.
    std::string readBytes(size_t n) {
        std::string data;
        char c;
        while (data.size() < n && readByte(c))
            data += c;
        return data;
    }
    void send(std::string const& data) {
        size_t done = 0;
        while (fd != -1 && done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Holds the connection open, answering nothing, until the peer closes it or the server stops.
    void stall() {
        char c;
        while (readByte(c)) {
        }
    }
    void closeNow() {
        if (fd != -1) ::close(fd);
        fd = -1;
    }

    int fd;
    std::atomic<bool> const& stopping;
};

// A listening socket on 127.0.0.1 with a system-chosen port.
class TestListener {
public:
    explicit TestListener(int backlog = 8) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd == -1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            if (fd != -1) ::close(fd);
            fd = -1;
            return;
        }
        port = ntohs(a.sin_port);
    }
    ~TestListener() {
        if (fd != -1) ::close(fd);
    }
    // A connection, or -1 when the server stops first.
    int accept(std::atomic<bool> const& stopping) {
        while (fd != -1 && !stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return ::accept(fd, nullptr, nullptr);
        }
        return -1;
    }

    int fd = -1;
    int port = 0;
};

class TcpTestServer {
public:
    using Handler = std::function<void(TestConnection&)>;

    explicit TcpTestServer(Handler h) : handler(std::move(h)) {
        thread = std::thread([this] {
            while (!stopping) {
                int fd = listener.accept(stopping);
                if (fd == -1) continue;
                ++accepted;
                // Each connection has a thread of its own, as a client may open a second
                // connection while its first is still open.
                std::lock_guard<std::mutex> lock(mutex);
                connections.emplace_back([this, fd] {
                    TestConnection connection(fd, stopping);
                    handler(connection);
                });
            }
        });
    }
    ~TcpTestServer() {
        stopping = true;
        thread.join();
        for (std::thread& t : connections)
            t.join();
    }

    int port() const { return listener.port; }
    bool ok() const { return listener.fd != -1; }

    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};

private:
    Handler handler;
    TestListener listener;
    std::mutex mutex;
    std::vector<std::thread> connections;
    std::thread thread;
};
