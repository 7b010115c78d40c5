/*
 * Runs the FTP read stream against a small FTP server on the loopback address. A test fills in the
 * options, builds a server that keeps its own copy of them, opens a stream through cext_fopen or
 * directly as a cext_ftp, and compares both the bytes read and the command lines the server
 * recorded. The server handles a control connection in one loop that remembers the last data port
 * and restart offset until a RETR uses them. The recorded lines are shared between that loop and
 * the test, so a mutex guards them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cext/cext_ftp.h"
#include "cext/test_support/file_system_test.h"
#include "cext/test_support/short_net_timeout.h"
#include "cext/test_support/tcp_test_server.h"

namespace {

using Lines = std::vector<std::string>;

// The defaults describe a cooperative server, so a test changes only the field it is about. With
// no files, SIZE and RETR both answer 550.
struct FtpTestOptions {
    std::map<std::string, std::string> files;
    // A reply of several lines: "220-" lines continue it and "220 " ends it. A client that took
    // the first line as the whole reply would read the remaining lines as answers to its first
    // commands.
    std::string greeting = "220-Welcome\r\n220-to the test server\r\n220 ready\r\n";
    // When not empty, PASS must give this.
    std::string password;
    bool sizeSupported = true;
    // When false, REST gets 502 and the offset stays 0, so the next RETR sends the whole file.
    bool restSupported = true;
    // The address the PASV answer names.
    std::string pasvAddress = "127,0,0,1";
    // The first answer to RETR.
    std::string opening = "150 Opening BINARY mode data connection";
    // On PORT, a stranger (from 127.0.0.2) connects to the client's data port and offers data.
    bool strangerConnects = false;
    // Silent accepts the connection but sends no greeting; EndlessGreeting sends continuation
    // lines and never the final one.
    enum Behaviour { Normal, Silent, EndlessGreeting } behaviour = Normal;
};

// A small FTP server with passive and active transfers.
class FtpTestServer {
public:
    explicit FtpTestServer(FtpTestOptions o)
        : options(std::move(o)), server([this](TestConnection& c) { serve(c); }) {}

    int port() const { return server.port(); }
    int connections() const { return server.accepted; }
    // Returns a copy taken under the lock, since serve may append meanwhile. A line is recorded
    // before it is answered, so a command whose answer the client has read is already in the list.
    Lines commands() {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    std::string url(std::string const& path, std::string const& login = "") const {
        return "ftp://" + login + "127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    // Returns a connected descriptor that the caller must close, or -1. With a from address the
    // socket is bound to it first, with port 0 so that the system picks one; the client then sees
    // that address as its peer.
    static int connectTo(std::string const& address, int port, char const* from = nullptr) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Serves one control connection until no further line can be read. PASV and PORT each cancel
    // the other's data port, and a RETR that finds its file uses up the port, so every transfer
    // needs a new PASV or PORT before it.
    void serve(TestConnection& c) {
        if (options.behaviour == FtpTestOptions::Silent) {
            c.stall();
            return;
        }
        if (options.behaviour == FtpTestOptions::EndlessGreeting) {
            while (!c.stopping) {
                pollfd p{c.fd, POLLOUT, 0};
                // The wait is only 20 ms, so the stopping flag is looked at again even when the
                // client no longer reads and the send buffer stays full.
                if (::poll(&p, 1, 20) <= 0) continue;
                if (p.revents & (POLLERR | POLLHUP)) break;
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the test program. EAGAIN only means the buffer is full, so the loop
                // tries again.
                if (::send(c.fd, "220-more\r\n", 10, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
                    break;
            }
            return;
        }
        c.send(options.greeting);
        std::unique_ptr<TestListener> passive;
        std::vector<int> strangers;
        std::string activeAddress;
        int activePort = 0;
        size_t restart = 0;
        std::string line;
        while (c.readLine(line)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                recorded.push_back(line);
            }
            // "SIZE /x" splits into "SIZE" and "/x". Without a blank, as in "PASV", find gives
            // npos, the whole line is the command and the argument is empty.
            size_t blank = line.find(' ');
            std::string command = line.substr(0, blank);
            std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);
            auto file = options.files.find(argument);
            bool const exists = file != options.files.end();
            if (command == "USER") {
                c.send("331 Password required\r\n");
            } else if (command == "PASS") {
                // An empty options.password accepts whatever is sent.
                c.send(options.password.empty() || argument == options.password ? "230 Logged in\r\n"
                                                                                : "530 Login incorrect\r\n");
            } else if (command == "TYPE") {
                c.send("200 Type set to I\r\n");
            } else if (command == "SIZE") {
                c.send(options.sizeSupported && exists ? "213 " + std::to_string(file->second.size()) + "\r\n"
                                                       : std::string("550 Could not get file size\r\n"));
            } else if (command == "PASV") {
                // Each PASV opens a new listener and drops the one before it. The port is sent as
                // two numbers, high byte first: 50000 becomes 195,80, because 195 * 256 + 80 =
                // 50000.
                passive = std::make_unique<TestListener>();
                c.send("227 Entering Passive Mode (" + options.pasvAddress + "," +
                       std::to_string(passive->port / 256) + "," + std::to_string(passive->port % 256) +
                       ").\r\n");
                activePort = 0;
            } else if (command == "PORT") {
                int n[6] = {};
                std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
                activeAddress = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                                std::to_string(n[2]) + "." + std::to_string(n[3]);
                activePort = n[4] * 256 + n[5];
                // RETR prefers the passive listener when there is one, so it must go for the
                // active port to be used.
                passive.reset();
                if (options.strangerConnects) {
                    // This happens before PORT is answered, so the stranger reaches the client's
                    // data port ahead of the server, which connects only on RETR.
                    int fd = connectTo(activeAddress, activePort, "127.0.0.2");
                    if (fd != -1) {
                        // The wrapper is used just for its send. Setting its fd to -1 below keeps
                        // it from closing the descriptor, which strangers now holds until the end
                        // of serve.
                        TestConnection stranger(fd, c.stopping);
                        stranger.send("not the file");
                        strangers.push_back(fd);
                        stranger.fd = -1; // kept open until the control connection ends
                    }
                }
                c.send("200 PORT command successful\r\n");
            } else if (command == "REST") {
                if (options.restSupported) {
                    restart = std::stoul(argument);
                    c.send("350 Restarting at " + argument + "\r\n");
                } else {
                    c.send("502 REST not implemented\r\n");
                }
            } else if (command == "RETR") {
                if (!exists || (!passive && !activePort)) {
                    c.send("550 No such file\r\n");
                    continue;
                }
                // The opening answer goes out before the data connection is accepted or made.
                c.send(options.opening + "\r\n");
                int fd = passive ? passive->accept(c.stopping) : connectTo(activeAddress, activePort);
                passive.reset();
                activePort = 0;
                if (fd != -1) {
                    // The data connection is closed at the end of this block, so the client sees
                    // the end of the data before the 226 below is sent.
                    TestConnection data(fd, c.stopping);
                    // With the 43 bytes of content, a restart at 10 sends the last 33. An offset
                    // at or past the end sends nothing; substr would throw for one past the end.
                    data.send(restart < file->second.size() ? file->second.substr(restart) : "");
                }
                // A restart offset counts for one transfer only.
                restart = 0;
                c.send("226 Transfer complete\r\n");
            } else {
                c.send("500 Unknown command\r\n");
            }
        }
        for (int fd : strangers)
            ::close(fd);
    }

    FtpTestOptions options;
    std::mutex mutex;
    Lines recorded;
    // Declared last, so it is constructed after the options, mutex and list that serve uses, and
    // destroyed before them.
    TcpTestServer server;
};

std::string const content = "The quick brown fox jumps over the lazy dog"; // 43 bytes

FtpTestOptions withFile(std::string const& path = "/pub/a.bin") {
    FtpTestOptions o;
    o.files[path] = content;
    return o;
}

// The buffer is smaller than the content, so the 43 bytes need at least three reads (16 + 16 +
// 11). Only a read of 0 bytes ends the loop; a short one does not.
std::string readAll(cext_stream* s) {
    std::string data;
    char buffer[16];
    for (;;) {
        uint64_t n = s->readBytes(buffer, sizeof buffer);
        data.append(buffer, n);
        if (n == 0) break;
    }
    return data;
}

class Ftp : public FileSystemTest {};

TEST_F(Ftp, LoginAndTransfer) {
    FtpTestOptions o = withFile();
    o.password = "secret";
    FtpTestServer server(o);
    cext_object* s = cext_fopen(server.url("/pub/a.bin", "user:secret@").c_str(), "r");
    ASSERT_NE(s, nullptr);
    // All six commands are recorded before anything is read: opening the stream already starts the
    // transfer.
    EXPECT_EQ(server.commands(),
              (Lines{"USER user", "PASS secret", "TYPE I", "SIZE /pub/a.bin", "PASV", "RETR /pub/a.bin"}));
    EXPECT_EQ(s->length(), content.size()); // from the SIZE answer, without reading
    // Still six commands, so length() asked the server nothing new.
    EXPECT_EQ(server.commands().size(), 6u);
    EXPECT_EQ(readAll(s), content);
    EXPECT_FALSE(s->ok());
    EXPECT_EQ(s->writeBytes("x", 1), 0u);
    fclose(s);

    // Without credentials in the URL none are sent.
    FtpTestServer anonymous(withFile("/x"));
    s = cext_fopen(anonymous.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(anonymous.commands(), (Lines{"TYPE I", "SIZE /x", "PASV", "RETR /x"}));
    fclose(s);
    FtpTestServer userOnly(withFile("/x"));
    s = cext_fopen(userOnly.url("/x", "guest@").c_str(), "r");
    ASSERT_NE(s, nullptr);
    // The server answers USER with 331, yet the client sends no PASS when the URL has no password,
    // and goes on.
    EXPECT_EQ(userOnly.commands(), (Lines{"USER guest", "TYPE I", "SIZE /x", "PASV", "RETR /x"}));
    fclose(s);

    // A server may open the transfer with 125 (data connection already open).
    FtpTestOptions early = withFile("/x");
    early.opening = "125 Data connection already open; transfer starting";
    FtpTestServer opening125(early);
    s = cext_fopen(opening125.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), content);
    fclose(s);
}

TEST_F(Ftp, SeekingBackStartsANewTransferOnTheSameLogin) {
    FtpTestServer server(withFile("/x"));
    cext_object* s = cext_fopen(server.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    char buffer[8];
    ASSERT_EQ(s->readBytes(buffer, 5), 5u);
    // One byte back from position 5. The new transfer starts at byte 0 without a REST, as the
    // command list below shows, so the first 4 bytes are received again and dropped.
    s->seek(4ul);
    EXPECT_EQ(s->tell(), 4u);
    EXPECT_EQ(readAll(s), content.substr(4));
    // Again after the end of the file: the finished transfer's answer is taken first.
    s->seek(0ul);
    EXPECT_EQ(readAll(s), content);
    // Only control connections are counted here; data connections arrive at the separate passive
    // listeners.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.commands(),
              (Lines{"TYPE I", "SIZE /x", "PASV", "RETR /x", "PASV", "RETR /x", "PASV", "RETR /x"}));
    fclose(s);
}

TEST_F(Ftp, UnknownSizeIsFoundByReading) {
    FtpTestOptions o = withFile("/x");
    o.sizeSupported = false;
    FtpTestServer server(o);
    cext_object* s = cext_fopen(server.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    char buffer[8];
    ASSERT_EQ(s->readBytes(buffer, 3), 3u);
    // Counting reads the first transfer to its end, and getting back to position 3 takes a second
    // one. That is why the list below has two PASV and RETR pairs.
    EXPECT_EQ(s->length(), content.size());
    EXPECT_EQ(s->tell(), 3u);
    EXPECT_EQ(readAll(s), content.substr(3));
    EXPECT_EQ(server.commands(), (Lines{"TYPE I", "SIZE /x", "PASV", "RETR /x", "PASV", "RETR /x"}));
    fclose(s);
}

TEST_F(Ftp, RestartAtAPosition) {
    FtpTestServer server(withFile("/x"));
    cext_ftp s(server.url("/x").c_str());
    ASSERT_TRUE(s.ok());
    s.rewind(10);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.tell(), 10u);
    EXPECT_EQ(readAll(&s), content.substr(10));
    Lines commands = server.commands();
    // REST has to come directly before RETR, after the data port is agreed.
    EXPECT_EQ(Lines(commands.end() - 3, commands.end()), (Lines{"PASV", "REST 10", "RETR /x"}));

    // A server without restarts sends from the start, and is not asked again.
    FtpTestOptions o = withFile("/x");
    o.restSupported = false;
    FtpTestServer plain(o);
    cext_ftp t(plain.url("/x").c_str());
    ASSERT_TRUE(t.ok());
    t.rewind(10);
    ASSERT_TRUE(t.ok());
    // The position must say where the data really begins, so it is 0 and not the 10 asked for.
    EXPECT_EQ(t.tell(), 0u);
    EXPECT_FALSE(t.restartSupported);
    EXPECT_EQ(readAll(&t), content);
    t.rewind(10);
    commands = plain.commands();
    EXPECT_EQ(commands.back(), "RETR /x");
    // PASV directly before RETR shows that no REST was sent this time.
    EXPECT_EQ(commands[commands.size() - 2], "PASV");
}

TEST_F(Ftp, DataGoesOnlyToTheServer) {
    // The passive answer names another machine; the data connection still goes to the server.
    FtpTestOptions o = withFile("/x");
    o.pasvAddress = "10,9,8,7";
    FtpTestServer server(o);
    cext_ftp s(server.url("/x").c_str());
    ASSERT_TRUE(s.ok());
    // The address is stored as the server named it but not used for connecting; the read below
    // succeeds only over a connection to the test server.
    EXPECT_EQ(std::string(s.dataAddress.address.toString().c_str()), "10.9.8.7");
    EXPECT_EQ(readAll(&s), content);
}

TEST_F(Ftp, ActiveTransfer) {
    FtpTestServer server(withFile("/x"));
    cext_ftp s(server.url("/x").c_str());
    ASSERT_TRUE(s.ok());
    s.passiveMode = false;
    // The constructor has already started a passive transfer. Seeking to 0 starts another even
    // though nothing was read, and that one uses PORT.
    s.seek(0ul);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(readAll(&s), content);
    Lines commands = server.commands();
    ASSERT_GE(commands.size(), 2u);
    // Only the address part is fixed; the last two numbers depend on the port the client was
    // given.
    EXPECT_EQ(commands[commands.size() - 2].rfind("PORT 127,0,0,1,", 0), 0u) << commands[commands.size() - 2];
    EXPECT_EQ(commands.back(), "RETR /x");

    // A connection to the data port from anywhere but the server is refused, not read.
    FtpTestOptions o = withFile("/x");
    o.strangerConnects = true;
    FtpTestServer strangerServer(o);
    cext_ftp t(strangerServer.url("/x").c_str());
    ASSERT_TRUE(t.ok());
    t.passiveMode = false;
    t.seek(0ul);
    EXPECT_FALSE(t.ok());
    EXPECT_FALSE(t.dataSocket.isOpen());
}

TEST_F(Ftp, FailuresCloseTheStream) {
    // Must outlive the loop below: the silent server never answers, so only the network timeout
    // ends that open.
    ShortNetTimeout shortWait;
    struct Case {
        char const* name;
        FtpTestOptions options;
        char const* login;
        char const* path;
    };
    FtpTestOptions wrongPassword = withFile("/x");
    wrongPassword.password = "right";
    FtpTestOptions busy = withFile("/x");
    busy.greeting = "421 Too many users\r\n";
    FtpTestOptions silent = withFile("/x");
    silent.behaviour = FtpTestOptions::Silent;
    FtpTestOptions endless = withFile("/x");
    endless.behaviour = FtpTestOptions::EndlessGreeting;
    // For the missing file, the 550 to SIZE is not what fails the open, since
    // UnknownSizeIsFoundByReading opens after the same answer; the 550 to RETR is.
    Case const cases[] = {
        {"wrong password", wrongPassword, "user:wrong@", "/x"},
        {"busy", busy, "", "/x"},
        {"no such file", withFile("/x"), "", "/missing"},
        {"silent server", silent, "", "/x"},
        {"greeting without end", endless, "", "/x"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server(c.options);
        EXPECT_EQ(cext_fopen(server.url(c.path, c.login).c_str(), "r"), nullptr);
        // Exactly one connection: the client reached the server and did not try again after the
        // failure.
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST_F(Ftp, UrlForms) {
    FtpTestServer server(withFile("/x"));
    std::string const hostPort = "127.0.0.1:" + std::to_string(server.port());
    // Refused before any connection: a second "@", a second ":" in one part, no path, a
    // byte that would split a command line, writing.
    for (std::string const& url :
         {"ftp://a@b@" + hostPort + "/x", "ftp://u:p:q@" + hostPort + "/x", "ftp://" + hostPort + ":1/x",
          "ftp://" + hostPort, "ftp://" + hostPort + "/x\r\nDELE /x"}) {
        EXPECT_EQ(cext_fopen(url.c_str(), "r"), nullptr) << url;
    }
    EXPECT_EQ(cext_fopen(("ftp://" + hostPort + "/x").c_str(), "w"), nullptr);
    // Covers the refused URLs and the refused write mode together.
    EXPECT_EQ(server.connections(), 0);

    // This URL is refused, so the object has no connection, and parseUrl can be tried on host
    // names that need not exist.
    cext_ftp f("ftp://a@b@c/x");
    EXPECT_FALSE(f.ok());
    struct Case {
        char const* url;
        int result;
        char const* user;
        char const* password;
        char const* host;
        int port;
        char const* path;
    } const cases[] = {
        {"ftp://h/p/a.bin", 1, "", "", "h", 21, "/p/a.bin"},
        {"ftp://h:2121/p", 1, "", "", "h", 2121, "/p"},
        {"ftp://u@h/p", 1, "u", "", "h", 21, "/p"},
        {"ftp://u@h:2121/p", 1, "u", "", "h", 2121, "/p"},
        {"ftp://u:pw@h/p", 1, "u", "pw", "h", 21, "/p"},
        {"ftp://u:pw@h:2121/pub/a.bin", 1, "u", "pw", "h", 2121, "/pub/a.bin"},
        {"ftp:h/p@x", 1, "", "", "h", 21, "/p@x"}, // an "@" in the path is the path's
        {"ftp://h", 1, "", "", "h", 21, ""},
        {"ftp://u@v@h/p", 0, nullptr, nullptr, nullptr, 0, nullptr},
        {"ftp://u:p:w@h/p", 0, nullptr, nullptr, nullptr, 0, nullptr},
        {"ftp://h:1:2/p", 0, nullptr, nullptr, nullptr, 0, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        // The same object parses every row, so a value left from an earlier one would show:
        // "ftp:h/p@x" follows a row with user, password and port 2121 and must give two empty
        // strings and 21.
        ASSERT_EQ(f.parseUrl(c.url), c.result);
        // Refused rows hold null pointers as expected strings, so nothing is compared for them.
        if (!c.result) continue;
        EXPECT_STREQ(f.user.c_str(), c.user);
        EXPECT_STREQ(f.password.c_str(), c.password);
        EXPECT_STREQ(f.host.c_str(), c.host);
        EXPECT_EQ(f.port, c.port);
        EXPECT_STREQ(f.path.c_str(), c.path);
    }
}

} // namespace
