#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cext/cext_http.h"
#include "cext/test_support/file_system_test.h"
#include "cext/test_support/http_test_server.h"
#include "cext/test_support/short_net_timeout.h"

namespace {

using Lines = std::vector<std::string>;

// Reads until a read gives nothing.
std::string readAll(cext_stream* s, unsigned long chunk = 7) {
    std::string data;
    char buffer[64];
    for (;;) {
        uint64_t n = s->readBytes(buffer, chunk);
        data.append(buffer, n);
        if (n == 0) break;
    }
    return data;
}

std::string const body = "0123456789abcdefghij"; // 20 bytes

// A server that serves `body` with a Content-Length, byte ranges on request, and keeps the
// connection open afterwards.
HttpTestResponse rangedServer(HttpTestRequest const& r) {
    for (std::string const& line : r.lines) {
        if (line.rfind("Range: bytes=", 0) == 0) {
            size_t from = std::stoul(line.substr(13));
            std::string part = body.substr(from);
            return {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                    "-19/20\r\n"
                    "Content-Length: " +
                    std::to_string(part.size()) + "\r\n\r\n" + part};
        }
    }
    return {httpOk(body, "Accept-Ranges: bytes\r\n")};
}

class Http : public FileSystemTest {};

TEST_F(Http, RequestTextAndBody) {
    HttpTestServer server(rangedServer);
    cext_object* s = cext_fopen(server.url("/dir/file.txt").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(s), body);
    EXPECT_FALSE(s->ok()); // the end of the data ends the stream
    fclose(s);

    std::string const host = "Host: 127.0.0.1:" + std::to_string(server.port());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].lines, (Lines{"GET /dir/file.txt HTTP/1.1", host, "User-Agent: DizaVo lib", ""}));

    // Without a path the root is asked for; a caller may name its own user agent.
    cext_http agent(("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 80, "Tester/1.0");
    EXPECT_TRUE(agent.ok());
    requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].lines, (Lines{"GET / HTTP/1.1", host, "User-Agent: Tester/1.0", ""}));
    EXPECT_EQ(agent.status, 200);
    EXPECT_FLOAT_EQ(agent.version, 1.1f);
    EXPECT_TRUE(agent.acceptRanges);
}

TEST_F(Http, StatedLengthIsKnownWithoutReading) {
    HttpTestServer server(rangedServer);
    cext_object* s = cext_fopen(server.url("/f").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length(), 20u);
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(server.connections(), 1);
    // Reads are cut at the stated length even though the connection stays open.
    char buffer[32];
    EXPECT_EQ(s->readBytes(buffer, 32), 20u);
    EXPECT_EQ(s->readBytes(buffer, 1), 0u);
    EXPECT_FALSE(s->ok());
    fclose(s);
}

TEST_F(Http, UnknownLengthIsFoundByReadingAndReconnecting) {
    HttpTestServer server([](HttpTestRequest const&) {
        return HttpTestResponse{"HTTP/1.0 200 OK\r\nServer: test\r\n\r\n" + body, HttpTestResponse::Close};
    });
    cext_object* s = cext_fopen(server.url("/f").c_str(), "r");
    ASSERT_NE(s, nullptr);
    char buffer[32];
    ASSERT_EQ(s->readBytes(buffer, 3), 3u);
    EXPECT_EQ(s->length(), 20u);
    EXPECT_EQ(s->tell(), 3u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(s->readBytes(buffer, 32), 17u);
    EXPECT_EQ(std::string(buffer, 17), body.substr(3));
    fclose(s);
}

TEST_F(Http, SeekingBackReconnectsWithoutARange) {
    HttpTestServer server(rangedServer);
    cext_object* s = cext_fopen(server.url("/f").c_str(), "r");
    ASSERT_NE(s, nullptr);
    char buffer[32];
    ASSERT_EQ(s->readBytes(buffer, 6), 6u);
    s->seek(10ul); // forwards: skipped on the same connection
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(s->get(), 'a');
    s->seek(2ul);
    EXPECT_EQ(s->tell(), 2u);
    ASSERT_EQ(s->readBytes(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "234");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].lines.size(), 4u); // no Range line: the position was 0 again
    fclose(s);
}

TEST_F(Http, RangedRestart) {
    HttpTestServer server(rangedServer);
    cext_http s(server.url("/f").c_str(), 80, nullptr);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.acceptRanges);
    // Restarting at a position asks for the rest only; a server that answers 206 states the
    // whole length after the "/".
    s.cachedLength = cext_rewindable::unknownLength;
    s.position = 12;
    s.rewind();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(server.requests().back().lines[3], "Range: bytes=12-");
    EXPECT_EQ(s.status, 206);
    EXPECT_EQ(s.cachedLength, 20u);
    char buffer[32];
    ASSERT_EQ(s.readBytes(buffer, 32), 8u);
    EXPECT_EQ(std::string(buffer, 8), body.substr(12));

    // A server that ignores the range sends the file from its start: the stream still
    // continues at the position asked for.
    HttpTestServer ignoring(
        [](HttpTestRequest const&) { return HttpTestResponse{httpOk(body, "Accept-Ranges: bytes\r\n")}; });
    cext_http t(ignoring.url("/f").c_str(), 80, nullptr);
    ASSERT_TRUE(t.ok());
    t.position = 15;
    t.rewind();
    EXPECT_EQ(ignoring.requests().back().lines[3], "Range: bytes=15-");
    EXPECT_EQ(t.tell(), 15u);
    ASSERT_EQ(t.readBytes(buffer, 32), 5u);
    EXPECT_EQ(std::string(buffer, 5), body.substr(15));
}

TEST_F(Http, StatusOtherThan200Or206FailsTheOpen) {
    struct Case {
        char const* response;
        bool opens;
    } const cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false},
        {"HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.1 500 Oops\r\n\r\n", false},
        {"garbage\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        // A response body in a transfer coding is not the file's bytes.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok", true},
        // The empty line ends with CR LF: a lone CR before the body is refused.
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\rok", false},
    };
    ShortNetTimeout shortWait;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.response);
        std::string response = c.response;
        HttpTestServer server([&](HttpTestRequest const&) {
            return HttpTestResponse{response, HttpTestResponse::Close};
        });
        cext_object* s = cext_fopen(server.url("/x").c_str(), "r");
        EXPECT_EQ(s != nullptr, c.opens);
        if (s) {
            EXPECT_EQ(readAll(s), "ok");
            fclose(s);
        }
    }
}

TEST_F(Http, StatedLengths) {
    struct Case {
        char const* header;
        uint64_t length; // ~0 when the length must be found by reading
    } const cases[] = {
        {"Content-Length: 20", 20},   {"content-length: 20", 20}, // field names are not case-sensitive
        {"Content-Length:20", 20},    {"Content-Length: -5", ~0ull}, {"Content-Length: 99999999999", ~0ull},
        {"Content-Length: x", ~0ull},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.header);
        std::string response = std::string("HTTP/1.1 200 OK\r\n") + c.header + "\r\n\r\n" + body;
        HttpTestServer server([&](HttpTestRequest const&) {
            return HttpTestResponse{response, HttpTestResponse::Close};
        });
        cext_http s(server.url("/x").c_str(), 80, nullptr);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s.cachedLength, c.length);
        EXPECT_EQ(s.length(), 20u);
        char buffer[32];
        EXPECT_EQ(s.readBytes(buffer, 32), 20u);
    }
}

TEST_F(Http, ShortBodiesAndSilentServersEndTheStream) {
    ShortNetTimeout shortWait;
    // Fewer bytes than stated, then the connection closes.
    HttpTestServer shortBody([](HttpTestRequest const&) {
        return HttpTestResponse{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
                                HttpTestResponse::Close};
    });
    cext_object* s = cext_fopen(shortBody.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    char buffer[128];
    EXPECT_EQ(s->readBytes(buffer, 100), 10u);
    EXPECT_FALSE(s->ok());
    fclose(s);

    // Headers, part of the body, then silence.
    HttpTestServer stalledBody([](HttpTestRequest const&) {
        return HttpTestResponse{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n01234", HttpTestResponse::Hold};
    });
    s = cext_fopen(stalledBody.url("/x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->readBytes(buffer, 20), 5u);
    EXPECT_FALSE(s->ok());
    fclose(s);

    // No answer at all, or half a status line.
    for (char const* said : {"", "HTTP/1.1 2"}) {
        std::string text = said;
        HttpTestServer silent([&](HttpTestRequest const&) {
            return HttpTestResponse{text, HttpTestResponse::Hold};
        });
        EXPECT_EQ(cext_fopen(silent.url("/x").c_str(), "r"), nullptr);
        EXPECT_EQ(silent.requests().size(), 1u);
    }
}

TEST_F(Http, HeadersWithoutEndFailTheOpen) {
    // The server keeps sending one header line; only the bound on the header size ends this
    // (the data never stops, so no timeout would).
    HttpTestServer endless([](HttpTestRequest const&) {
        return HttpTestResponse{"HTTP/1.1 200 OK\r\nX-Filler: ", HttpTestResponse::Endless};
    });
    EXPECT_EQ(cext_fopen(endless.url("/x").c_str(), "r"), nullptr);
}

TEST_F(Http, RefusedNames) {
    HttpTestServer server(rangedServer);
    std::string const base = "http://127.0.0.1:" + std::to_string(server.port());
    // Bytes that would end or split the request line are refused before connecting.
    for (std::string const& url : {base + "/a b", base + "/a\r\nX-Injected: 1", base + "/a\tb"}) {
        EXPECT_EQ(cext_fopen(url.c_str(), "r"), nullptr) << url;
    }
    for (char const* url : {"http://127.0.0.1:0/", "http://127.0.0.1:99999/", "http://127.0.0.1:8x/",
                            "http://127.0.0.1:/", "http:///x", "http://:80/x"}) {
        EXPECT_EQ(cext_fopen(url, "r"), nullptr) << url;
    }
    // Network names are read-only.
    EXPECT_EQ(cext_fopen((base + "/f").c_str(), "w"), nullptr);
    EXPECT_EQ(cext_fopen((base + "/f").c_str(), "a"), nullptr);
    EXPECT_EQ(server.connections(), 0);

    cext_http parsed("", 80, nullptr);
    EXPECT_FALSE(parsed.ok());
    struct Case {
        char const* url;
        int result;
        char const* host;
        char const* path;
        int port;
    } const cases[] = {
        {"http://example.org/a/b.txt", 1, "example.org", "/a/b.txt", 80},
        {"http:example.org", 1, "example.org", "/", 80},
        {"http:///example.org/x", 0, "", "/example.org/x", 80}, // at most two slashes are skipped
        {"http://h:8080/x", 1, "h:8080", "/x", 8080},
        {"example.org/x", 1, "example.org", "/x", 80},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parsed.parseUrl(c.url), c.result);
        EXPECT_STREQ(parsed.host.c_str(), c.host);
        EXPECT_STREQ(parsed.path.c_str(), c.path);
        EXPECT_EQ(parsed.port, c.port);
    }
}

TEST_F(Http, LinesThroughTheFileSystem) {
    std::string const text = "first line\nsecond\n";
    HttpTestServer server([&](HttpTestRequest const&) { return HttpTestResponse{httpOk(text)}; });
    EXPECT_EQ(fs->fexist(server.url("/t").c_str()), 1);
    cext_object* s = cext_fopen(server.url("/t").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char line[32];
    EXPECT_STREQ(fgets(line, 32, s), "first line\n");
    EXPECT_STREQ(fgets(line, 32, s), "second\n");
    EXPECT_EQ(fgets(line, 32, s), nullptr);
    EXPECT_EQ(flength(s), text.size());
    fclose(s);
}

} // namespace
