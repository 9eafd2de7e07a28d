// Requests whose framing the server cannot trust, sent as raw bytes on a
// real socket, plain and over TLS: each gets a short reason and the end of
// the connection, never a silent close.
#include <gtest/gtest.h>

#include "support/web_fixture.h"

namespace olva_test {
namespace {

std::string post(const std::string& headers, const std::string& body)
{
    return "POST /getRecordCount HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n" + body;
}

// A whole request that a server misreading the framing before it would
// answer as a second one.
const std::string kSmuggled = "GET /getRecordCount HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

class RequestFraming : public WebServiceTest {
protected:
    void expect_framing_replies(const ClientOptions& options)
    {
        const struct {
            const char* what;
            std::string request;
            const char* status_line;
            const char* reason;  // the body's first line
        } cases[] = {
            {"a length, then chunked coding",
             post("Content-Length: 7\r\nTransfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
             "HTTP/1.1 400 Bad Request", "bad Transfer-Encoding: chunked twice, or sent with Content-Length"},
            {"chunked coding, then a length",
             post("Transfer-Encoding: chunked\r\nContent-Length: 7\r\n", "2\r\n{}\r\n0\r\n\r\n"),
             "HTTP/1.1 400 Bad Request", "bad Content-Length: not one number, or sent with chunked coding"},
            {"a length too large for a number", post("Content-Length: 99999999999999999999999\r\n", "{}"),
             "HTTP/1.1 400 Bad Request", "bad Content-Length: not one number, or sent with chunked coding"},
            {"a length that is no number", post("Content-Length: 2x\r\n", "{}"), "HTTP/1.1 400 Bad Request",
             "bad Content-Length: not one number, or sent with chunked coding"},
            {"two lengths", post("Content-Length: 2\r\nContent-Length: 3\r\n", "{}"), "HTTP/1.1 400 Bad Request",
             "bad Content-Length: two lengths"},
            {"chunked twice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
             "HTTP/1.1 400 Bad Request", "bad Transfer-Encoding: chunked twice, or sent with Content-Length"},
            {"a chunk size that is no number", post("Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"),
             "HTTP/1.1 400 Bad Request", "bad chunk"},
            {"a blank inside a header name", post("Bad Name: 1\r\nContent-Length: 2\r\n", "{}"),
             "HTTP/1.1 400 Bad Request", "bad header name"},
            {"an unknown HTTP version", "GET / HTTP/9.x\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request",
             "bad HTTP version"},
            {"chunked coding, then another", post("Transfer-Encoding: chunked, gzip\r\n", kSmuggled),
             "HTTP/1.1 400 Bad Request", "bad Transfer-Encoding: chunked not last"},
            {"a coding without chunked", post("Transfer-Encoding: gzip\r\n", kSmuggled), "HTTP/1.1 400 Bad Request",
             "bad Transfer-Encoding: chunked not last"},
            {"a coding without chunked, and a length", post("Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", kSmuggled),
             "HTTP/1.1 400 Bad Request", "bad Transfer-Encoding: chunked not last"},
            {"no coding named", post("Transfer-Encoding: \r\n", kSmuggled), "HTTP/1.1 400 Bad Request",
             "bad Transfer-Encoding: chunked not last"},
            {"another coding, then chunked", post("Transfer-Encoding: gzip, chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
             "HTTP/1.1 501 Not Implemented", "transfer coding not supported: chunked only"},
            {"another coding, then chunked in a field of its own",
             post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"),
             "HTTP/1.1 501 Not Implemented", "transfer coding not supported: chunked only"},
            {"a length beyond any body", post("Content-Length: 2000000\r\n", ""),
             "HTTP/1.1 413 Payload Too Large", "request too large"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string reply = raw_exchange(options, c.request);
            EXPECT_TRUE(reply.starts_with(std::string(c.status_line) + "\r\n")) << reply;
            EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::string(c.reason) + "\n")) << reply;
            EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
            EXPECT_NE(reply.find("\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"), std::string::npos)
                << reply;
        }
        // The same body framed once, either way, is read; so is a length
        // given twice alike, which tells one length.
        for (const std::string& request : {post("Transfer-Encoding: chunked\r\nConnection: close\r\n",
                                                "2\r\n{}\r\n0\r\n\r\n"),
                                           post("Transfer-Encoding: CHUNKED\r\nConnection: close\r\n",
                                                "2;x=y\r\n{}\r\n0\r\n\r\n"),
                                           post("Content-Length: 2\r\nConnection: close\r\n", "{}"),
                                           post("Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n", "{}"),
                                           post("Content-Length: 2, 2\r\nConnection: close\r\n", "{}")}) {
            SCOPED_TRACE(request);
            const std::string reply = raw_exchange(options, request);
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
            EXPECT_NE(reply.find("\"total\":\t0"), std::string::npos) << reply;
        }
    }
};

TEST_F(RequestFraming, RequestsThatCannotBeFramedGetAReasonAndTheEnd)
{
    start();
    expect_framing_replies(client_options());
}

TEST_F(RequestFraming, RequestsThatCannotBeFramedGetAReasonAndTheEndOverTls)
{
    ASSERT_NO_FATAL_FAILURE(start_tls());
    if (IsSkipped())
        return;
    expect_framing_replies(tls_client_options());
}

}  // namespace
}  // namespace olva_test
