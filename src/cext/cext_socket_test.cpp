/*
 * Runs the blocking sockets, the FTP address text and the telnet line reader against real system
 * sockets. Connecting and accepting use TCP on the loopback address, while transfers and telnet
 * input mostly use a socket pair whose far end the test plays itself, sending bytes, closing, or
 * reading back the answers. Failures are checked by the returned count and by whether the socket
 * is still open. The timeout is process-wide, so a test that changes it affects every socket in
 * the process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cext/cext_ftp.h"
#include "cext/cext_socket.h"
#include "cext/cext_telnet.h"
#include "cext/test_support/short_net_timeout.h"

namespace {

// A connected pair: `socket` (under test) and the peer's plain descriptor.
struct SocketPair {
    SocketPair() {
        int fds[2];
        // Any connected stream descriptor will do, since the transfers only poll, receive and
        // send. On failure both ends stay -1, which the tests check before going on.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            socket.descriptor = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair() {
        // The socket member closes its own end; this one is plain, and closePeer sets it to -1 so
        // it isn't closed twice.
        if (peer != -1) ::close(peer);
    }
    void send(std::string const& bytes) {
        // A failed assertion returns from this helper only; the calling test carries on.
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
    // What the socket under test sent so far.
    std::string received() {
        std::string data;
        char buffer[256];
        for (;;) {
            // Without MSG_DONTWAIT the last pass would block, since the other end is usually still
            // open. What the socket sent is already queued here when its send returns.
            ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }

    c_socket_posix socket;
    int peer = -1;
};

TEST(NetAddresses, FtpAddressTextsAndDottedForm) {
    c_socket_info info;
    info.address.bytes[0] = 192;
    info.address.bytes[1] = 168;
    info.address.bytes[2] = 0;
    info.address.bytes[3] = 5;
    info.port = 1025; // 4 * 256 + 1
    EXPECT_EQ(std::string(FtpService::ipPortString(info).c_str()), "192,168,0,5,4,1");
    EXPECT_EQ(std::string(info.address.toString().c_str()), "192.168.0.5");

    struct Case {
        char const* text;
        int result;
        int port;         // when parsed
        char const* rest; // where the cursor stops
    } const cases[] = {
        {"192,168,0,5,4,1", 1, 1025, ""},        {"10,0,0,1,195,80) tail", 1, 195 * 256 + 80, ") tail"},
        {"1,2,3,4,300,1", 1, 300 * 256 + 1, ""}, // the port is not range-checked
        {"256,168,0,5,4,1", 0, 0, nullptr},      {"192,168,0,256,4,1", 0, 0, nullptr},
        {"192,168,0;5,4,1", 0, 0, nullptr},      {"192,168,0,5,4;1", 0, 0, nullptr},
        {"192,168,0,5", 0, 0, nullptr},
    };
    // Port and cursor are compared only for accepted texts. The port is high * 256 + low, so
    // 195,80 gives 50000, and 300,1 gives 76801, beyond the range of a real port.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        c_socket_info parsed;
        char const* cursor = c.text;
        EXPECT_EQ(FtpService::ipPortParse(&cursor, parsed), c.result);
        if (c.result) {
            EXPECT_EQ(parsed.port, c.port);
            EXPECT_STREQ(cursor, c.rest);
        }
    }
    char const* text = "192,168,0,5,4,1";
    c_socket_info back;
    ASSERT_EQ(FtpService::ipPortParse(&text, back), 1);
    EXPECT_EQ(std::string(back.address.toString().c_str()), "192.168.0.5");
}

TEST(NetSocket, ServerClientExchangeAndAddresses) {
    c_socket_posix server;
    // Port 0 avoids clashing with whatever else is running on the machine.
    int port = server.openServer(0, 4);
    ASSERT_GT(port, 0);
    c_socket_info serverInfo;
    server.getInfo(serverInfo);
    EXPECT_EQ(serverInfo.port, port);

    c_socket_posix client;
    // Connecting before anyone accepts works on a single thread because the system completes the
    // connection into the listener's queue.
    ASSERT_EQ(client.openClient("127.0.0.1", port), 1);
    c_socket_posix accepted;
    c_socket_info peer;
    ASSERT_EQ(server.acceptServer(accepted, &peer), 1);
    c_socket_info clientInfo;
    client.getInfo(clientInfo);
    EXPECT_EQ(std::string(peer.address.toString().c_str()), "127.0.0.1");
    EXPECT_EQ(peer.port, clientInfo.port);
    c_socket_info seen;
    ASSERT_TRUE(client.getPeerInfo(seen));
    EXPECT_EQ(seen.port, port);

    EXPECT_EQ(client.writeBytes("hello", 5), 5u);
    char buffer[8] = {};
    EXPECT_EQ(accepted.readBytes(buffer, 5), 5u);
    EXPECT_STREQ(buffer, "hello");
    // Asking for nothing returns at once, without waiting on the silent connection.
    EXPECT_EQ(accepted.readBytes(buffer, 0), 0u);

    // The peer closes: the read ends with what arrived, and the socket stays open.
    EXPECT_EQ(accepted.writeBytes("abc", 3), 3u);
    accepted.close();
    EXPECT_FALSE(accepted.isOpen());
    EXPECT_EQ(client.readBytes(buffer, 8), 3u);
    EXPECT_TRUE(client.isOpen());
    // Sending to a peer that has gone fails without ending the process.
    std::string big(1 << 20, 'x');
    // The system may take the first bytes before it learns that the peer is gone, so the failure
    // may need more than one write to show.
    for (int i = 0; i < 4 && client.isOpen(); i++)
        client.writeBytes(big.data(), big.size());
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.readBytes(buffer, 1), 0u);
    EXPECT_EQ(client.writeBytes("x", 1), 0u);

    // Opening again closes the old socket first.
    c_socket_posix again;
    int first = again.openServer(0, 1);
    ASSERT_GT(first, 0);
    int oldDescriptor = again.descriptor;
    EXPECT_GT(again.openServer(0, 1), 0);
    EXPECT_NE(::fcntl(again.descriptor, F_GETFD), -1);
    // The new listener may be given the same number again, and then the old one can't be probed
    // separately.
    if (again.descriptor != oldDescriptor) {
        EXPECT_EQ(::fcntl(oldDescriptor, F_GETFD), -1);
    }
}

TEST(NetSocket, OpenFailuresLeaveNoSocket) {
    c_socket_posix s;
    // Nothing listens on port 1 of this machine.
    EXPECT_EQ(s.openClient("127.0.0.1", 1), 0);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.openClient("name-that-does-not-resolve.invalid", 80), 0);
    EXPECT_FALSE(s.isOpen());
    // Bad ports and a null host are turned down before any lookup.
    EXPECT_EQ(s.openClient("127.0.0.1", 0), 0);
    EXPECT_EQ(s.openClient("127.0.0.1", 65536), 0);
    EXPECT_EQ(s.openClient(nullptr, 80), 0);
    EXPECT_FALSE(s.isOpen());

    c_socket_posix busy;
    int port = busy.openServer(0, 1);
    ASSERT_GT(port, 0);
    EXPECT_EQ(s.openServer(port, 1), 0); // the port is taken
    EXPECT_FALSE(s.isOpen());
    c_socket_posix client;
    // The failed openServer left s closed, so this returns without waiting.
    EXPECT_EQ(s.acceptServer(client, nullptr), 0); // not listening
}

TEST(NetSocket, ShortReceivesAreCountedAndTheReadGoesOn) {
    SocketPair pair;
    ASSERT_NE(pair.peer, -1);
    // The pause splits the data in two, so readBytes has to keep its count across receives: 35
    // bytes, another wait, then 65 more to make 100.
    std::thread writer([&pair] {
        pair.send(std::string(35, 'a'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.send(std::string(65, 'b'));
    });
    char buffer[100];
    EXPECT_EQ(pair.socket.readBytes(buffer, 100), 100u);
    writer.join();
    EXPECT_EQ(std::string(buffer, 100), std::string(35, 'a') + std::string(65, 'b'));

    cext_socket stream(&pair.socket);
    EXPECT_TRUE(stream.ok());
    pair.send("xyz");
    EXPECT_EQ(stream.readBytes(buffer, 3), 3u);
    EXPECT_EQ(stream.writeBytes("pq", 2), 2u);
    EXPECT_EQ(pair.received(), "pq");
    // The stream only borrows the socket, so closing it directly must show through ok().
    pair.socket.close();
    EXPECT_FALSE(stream.ok());
}

TEST(NetSocket, SilentPeersEndAtTheTimeout) {
    ShortNetTimeout shortWait(150);
    SocketPair pair;
    ASSERT_NE(pair.peer, -1);
    pair.send("ab");
    char buffer[4];
    // Two bytes arrive, then nothing: the read fails and closes the socket.
    EXPECT_EQ(pair.socket.readBytes(buffer, 4), 2u);
    EXPECT_FALSE(pair.socket.isOpen());

    c_socket_posix server;
    ASSERT_GT(server.openServer(0, 1), 0);
    c_socket_posix client;
    // Nobody connects, so the wait runs its full length.
    EXPECT_EQ(server.acceptServer(client, nullptr), 0);
    EXPECT_FALSE(client.isOpen());

    // A peer that never reads: the send buffers fill, and the send fails instead of waiting.
    SocketPair full;
    std::string big(1 << 16, 'x');
    uint64_t total = 0;
    for (int i = 0; i < 256 && full.socket.isOpen(); i++)
        total += full.socket.writeBytes(big.data(), big.size());
    EXPECT_FALSE(full.socket.isOpen());
    // All 256 writes would come to 16 MiB; a smaller total proves that one was cut short.
    EXPECT_LT(total, 256u * big.size());

    cext_socket_internal internal;
    // Its own socket was never opened.
    EXPECT_FALSE(internal.ok());
}

TEST(NetSocket, UnansweredConnectionAttemptsEndAtTheTimeout) {
    ShortNetTimeout shortWait(150);
    // A listener that never accepts, with the shortest queue: once the queue is full the
    // system leaves further connection attempts unanswered.
    c_socket_posix server;
    int port = server.openServer(0, 0);
    ASSERT_GT(port, 0);
    // The clients live until the test ends, so those that connected keep their places in the
    // queue.
    c_socket_posix clients[8];
    int failed = 0;
    for (c_socket_posix& client : clients) {
        if (client.openClient("127.0.0.1", port)) continue;
        EXPECT_FALSE(client.isOpen());
        ++failed;
    }
    // How many fit in the queue is up to the system, so only some failure is required.
    EXPECT_GT(failed, 0);
}

TEST(NetSocket, TimeoutSetting) {
    // Kept to be put back at the end, as later tests share the setting.
    int old = c_socket_posix::timeout();
    EXPECT_EQ(c_socket_posix::defaultTimeoutMs, 30000);
    c_socket_posix::setTimeout(0);
    EXPECT_EQ(c_socket_posix::timeout(), 1);
    c_socket_posix::setTimeout(1234);
    EXPECT_EQ(c_socket_posix::timeout(), 1234);
    c_socket_posix::setTimeout(old);
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

TEST(NetTelnet, RawLinesAndOptionAnswers) {
    // In telnet 255 introduces a command: DO (253) is answered by WONT (252), and WILL (251) by
    // DONT (254), for the same option. The result is the last byte read: the line end, the byte
    // that no longer fitted ('d' for "abcdef" with limit 3), the last data byte when the peer
    // closes, or 0 when nothing came.
    struct Case {
        char const* name;
        std::string input;
        bool closeAfter;
        unsigned long limit;
        std::string line;
        int result;
        std::string answer;
    } const cases[] = {
        {"DO is declined", bytes({255, 253, 1, 'o', 'k', '\r'}), false, 64, "ok", '\r', bytes({255, 252, 1})},
        {"WILL is refused", bytes({255, 251, 3, 'x', '\n'}), false, 64, "x", '\n', bytes({255, 254, 3})},
        {"escaped 255", bytes({255, 255, '\n'}), false, 64, "\xff", '\n', ""},
        {"commands in a row", bytes({'a', 255, 251, 1, 255, 253, 3, 'b', '\n'}), false, 64, "ab", '\n',
         bytes({255, 254, 1, 255, 252, 3})},
        {"other commands get no answer", bytes({255, 254, 7, 'z', '\n'}), false, 64, "z", '\n', ""},
        {"the byte after a command is data", bytes({255, 253, 1, '\r', 'x', '\n'}), false, 64, "\rx", '\n',
         bytes({255, 252, 1})},
        {"limit", "abcdef\n", false, 3, "abc", 'd', ""},
        {"line end at the limit", "abc\n", false, 3, "abc", '\n', ""},
        {"peer closes mid-line", "abc", true, 64, "abc", 'c', ""},
        {"nothing to read", "", true, 64, "", 0, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_NE(pair.peer, -1);
        pair.send(c.input);
        if (c.closeAfter) pair.closePeer();
        TelnetReactor reactor;
        // Room for the largest limit, 64, and the terminator. The filler makes a missing
        // terminator show up as stray Q characters in the comparison.
        char buffer[65];
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(TelnetService::readLineRaw(buffer, pair.socket, reactor, c.limit), c.result);
        EXPECT_EQ(std::string(buffer), c.line);
        // After closePeer there is no descriptor left to read answers from.
        if (!c.closeAfter) {
            EXPECT_EQ(pair.received(), c.answer);
        }
    }
}

TEST(NetTelnet, EndlessNegotiationFailsTheRead) {
    SocketPair pair;
    ASSERT_NE(pair.peer, -1);
    std::string flood;
    // One command more than a line may hold, so the read gives up with 0 before it gets to the
    // text.
    for (int i = 0; i < TelnetService::maxCommandsPerLine + 1; i++)
        flood += bytes({255, 253, 1});
    pair.send(flood + "never\n");
    // The peer takes the answers as they come, so that the reader's sends never wait.
    std::thread drain([&pair] {
        char sink[256];
        while (::recv(pair.peer, sink, sizeof sink, 0) > 0) {
        }
    });
    TelnetReactor reactor;
    char buffer[65];
    EXPECT_EQ(TelnetService::readLineRaw(buffer, pair.socket, reactor, 64), 0);
    // The drain thread sits in recv until this end closes; joining first would hang.
    pair.socket.close();
    drain.join();
}

TEST(NetTelnet, LinesAcrossLineEndPairs) {
    // Either order of CR and LF counts as one line end, while the same character twice is two, so
    // "\n\n" yields an empty line between.
    struct Case {
        char const* input;
        std::vector<std::string> lines;
    } const cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\rb\n\r", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\nb\n\nc\n", {"a", "b", "", "c"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.input);
        SocketPair pair;
        ASSERT_NE(pair.peer, -1);
        pair.send(c.input);
        // With the peer closed, the extra read after the last line meets the end at once and
        // doesn't run into the timeout.
        pair.closePeer();
        TelnetReactor reactor;
        char buffer[65];
        for (std::string const& expected : c.lines) {
            // An empty line must also return nonzero, since 0 is kept for the end of the input.
            ASSERT_NE(TelnetService::readLine(buffer, pair.socket, reactor, 64), 0);
            EXPECT_EQ(std::string(buffer), expected);
        }
        EXPECT_EQ(TelnetService::readLine(buffer, pair.socket, reactor, 64), 0);
    }
}

} // namespace
