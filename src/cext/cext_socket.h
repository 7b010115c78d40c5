// Blocking IPv4 TCP sockets of our own, the address record they fill, and the stream adapters
// that make a socket a cext_stream.
//
// Every wait (connecting, accepting, receiving, sending) is bounded by the network timeout, so a
// silent or stalled peer ends the operation as a failure instead of blocking the caller for good.
#pragma once

#include <cstdint>

#include "cext/cext_stream.h"
#include "core/t_string.h"

// The four bytes of an IPv4 address in the order of its dotted form.
struct c_ip_adress {
    uint8_t bytes[4] = {0, 0, 0, 0};

    // "a.b.c.d" in decimal.
    t_string toString() const;
};

// An address and a port (0..65535).
struct c_socket_info {
    c_ip_adress address;
    int32_t port = 0;
};

class c_socket_posix {
public:
    // The process-wide limit, in milliseconds, on each wait of a socket operation. Settable
    // at any time (a new value applies to the next wait); values below 1 are taken as 1.
    static constexpr int defaultTimeoutMs = 30000;
    static void setTimeout(int milliseconds);
    static int timeout();

    c_socket_posix() = default;
    c_socket_posix(c_socket_posix const&) = delete;
    c_socket_posix& operator=(c_socket_posix const&) = delete;
    ~c_socket_posix() { close(); }

    bool isOpen() const { return descriptor != -1; }
    void close();

    // Listens on any local address; port 0 lets the system choose. The port, or 0 on failure.
    int openServer(int port, int backlog);
    // 1 when connected to the first IPv4 address of host, 0 otherwise (no socket is left open).
    int openClient(char const* host, int port);
    // This socket's local address and port.
    void getInfo(c_socket_info& info);
    // The connected peer's address and port; false when there is none.
    bool getPeerInfo(c_socket_info& info);
    // Waits for one connection and hands it to client (which is closed first); 1 on success.
    int acceptServer(c_socket_posix& client, c_socket_info* info);

    // Receives until n bytes have arrived, the peer closes (the bytes so far) or a receive fails
    // or times out (the socket is closed; the bytes so far).
    uint64_t readBytes(void* buffer, uint64_t n);
    // Sends all n bytes unless a send fails or times out (the socket is closed); bytes sent.
    uint64_t writeBytes(void const* data, uint64_t n);

    int descriptor = -1;
};

// A stream over a socket it does not own.
class cext_socket : public cext_stream {
public:
    explicit cext_socket(c_socket_posix* s = nullptr) : socket(s) {}

    bool ok() override;
    uint64_t readBytes(void* p, unsigned long n) override;
    uint64_t writeBytes(void const* p, unsigned long n) override;

    c_socket_posix* socket;
};

// A stream over a socket of its own, closed with the stream.
class cext_socket_internal : public cext_socket {
public:
    cext_socket_internal() : cext_socket(&own) {}

    c_socket_posix own;
};
