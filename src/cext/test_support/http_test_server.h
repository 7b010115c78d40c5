// An HTTP server for tests: reads each request's lines, records them, and answers with the raw
// bytes the test's responder gives. Header-only so that it enters no library.
#pragma once

#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cext/test_support/tcp_test_server.h"

struct HttpTestRequest {
    // Every line as received (without CR LF), the request line first, up to the empty line.
    std::vector<std::string> lines;
    std::string path;
};

struct HttpTestResponse {
    std::string raw;
    // After the raw bytes: hold the connection until the client closes it (as a server that
    // keeps connections alive, or one that stalls), close it, or send header bytes without end.
    enum End { Hold, Close, Endless } end = Hold;
};

// "HTTP/1.1 200 OK", a Content-Length line, the extra header lines, and the body.
inline std::string httpOk(std::string const& body, std::string const& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
           "\r\n" + body;
}

class HttpTestServer {
public:
    using Responder = std::function<HttpTestResponse(HttpTestRequest const&)>;

    explicit HttpTestServer(Responder r)
        : responder(std::move(r)), server([this](TestConnection& c) { serve(c); }) {}

    int port() const { return server.port(); }
    int connections() const { return server.accepted; }
    std::vector<HttpTestRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    std::string url(std::string const& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    void serve(TestConnection& c) {
        HttpTestRequest request;
        std::string line;
        while (c.readLine(line)) {
            request.lines.push_back(line);
            if (line.empty()) break;
        }
        if (request.lines.empty()) return;
        std::string const& first = request.lines[0];
        size_t a = first.find(' ');
        size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
        if (a != std::string::npos && b != std::string::npos) request.path = first.substr(a + 1, b - a - 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(request);
        }
        HttpTestResponse response = responder(request);
        c.send(response.raw);
        if (response.end == HttpTestResponse::Hold) c.stall();
        if (response.end == HttpTestResponse::Endless) {
            std::string chunk(4096, 'X');
            while (!c.stopping) {
                pollfd p{c.fd, POLLOUT, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                if (p.revents & (POLLERR | POLLHUP)) break;
                ssize_t n = ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) break;
            }
        }
    }

    Responder responder;
    std::mutex mutex;
    std::vector<HttpTestRequest> recorded;
    TcpTestServer server;
};
