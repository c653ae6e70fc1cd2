#include <Platform/Types/URLError.hpp>
#include <Platform/URLLoading/LoadingFixture.hpp>
#include <Support/Compression.hpp>
#include <Support/Ports.hpp>

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using Milliseconds = std::chrono::milliseconds;

/// An answer of the server and what has to come of it.
struct FaultRow {
  const char* name;
  Script script;
  std::int64_t code;  // 0: no failure
  const char* body;  // what the delegate has been given before; null where that is a matter of luck
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

std::string headOf(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

std::string manyLines(int count, const std::string& line) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += line;
  return lines;
}

class ServerFault : public testing::TestWithParam<FaultRow> {};

TEST_P(ServerFault, HasItsCode) {
  const auto& row = GetParam();
  ScriptedServer server;
  server.route("/", row.script);
  RecordedSession session;
  const auto loaded = session.load(server.url("/"));
  EXPECT_EQ(loaded.code(), row.code) << (loaded.record.error ? loaded.record.error->message() : "");
  EXPECT_EQ(loaded.text(), row.body != nullptr ? row.body : loaded.text());
  if (row.code == 0) return;
  ASSERT_TRUE(loaded.record.error);
  EXPECT_EQ(loaded.record.error->domain(), "NSURLErrorDomain");
  EXPECT_FALSE(loaded.record.error->message().empty());
  EXPECT_EQ(loaded.record.error->as<URLError>()->failingURL(), server.url("/"));
  EXPECT_EQ(loaded.task->error()->code(), row.code);
  EXPECT_EQ(loaded.task->state(), URLSessionTask::State::completed);
}

INSTANTIATE_TEST_SUITE_P(
    Head, ServerFault,
    testing::Values(
        FaultRow{"empty reply", Script().close(), URLError::networkConnectionLost, ""},
        FaultRow{"reset instead of a reply", Script().reset(), URLError::networkConnectionLost, ""},
        FaultRow{"FIN within the head",
                 Script().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n").close(),
                 URLError::networkConnectionLost, ""},
        FaultRow{"FIN within the status line", Script().send("HTTP/1.1 2").close(),
                 URLError::networkConnectionLost, ""},
        FaultRow{"FIN after an interim answer", Script().interim(103).close(),
                 URLError::networkConnectionLost, ""},
        FaultRow{"HTTP/0.9", Script().send("hello").close(), URLError::cannotParseResponse, ""},
        FaultRow{"garbage", Script().send(std::string("\x00\xFF\x01\r\n\r\n", 7)).close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"a version that is none", Script().send("HTTP/9.9 200 OK\r\n\r\n").close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"a status that is none", Script().send("HTTP/1.1 abc OK\r\n\r\n").close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"switched protocols", Script().send("HTTP/1.1 101 X\r\n\r\nhello").close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"a line without colon", Script().send(headOf("nonsense\r\n")).close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"a line of 150 KB",
                 Script().send(headOf("X: " + std::string(150000, 'x') + "\r\n")).close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{
            "300 KB of lines",
            Script().send(headOf(manyLines(310, "X: " + std::string(1000, 'x') + "\r\n"))).close(),
            URLError::cannotParseResponse, ""},
        FaultRow{"5001 lines", Script().send(headOf(manyLines(5001, "X: y\r\n"))).close(),
                 URLError::cannotParseResponse, ""},
        FaultRow{"endless interim answers", Script().repeatForever("HTTP/1.1 103 Early\r\n\r\n"),
                 URLError::cannotParseResponse, ""}));

Script withLength(const std::string& fields, const char* body) {
  return Script().send(headOf(fields) + body).close();
}

INSTANTIATE_TEST_SUITE_P(
    ContentLength, ServerFault,
    testing::Values(FaultRow{"negative", withLength("Content-Length: -5\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"two that differ",
                             withLength("Content-Length: 5\r\nContent-Length: 6\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"two that agree",
                             withLength("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 0,
                             "hello"},
                    FaultRow{"a list", withLength("Content-Length: 5, 5\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"digits and letters", withLength("Content-Length: 5abc\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"a plus sign", withLength("Content-Length: +5\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"hexadecimal", withLength("Content-Length: 0x5\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"empty", withLength("Content-Length:\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"more than 64 bits",
                             withLength("Content-Length: 18446744073709551617\r\n", "hello"),
                             URLError::cannotParseResponse, ""},
                    FaultRow{"leading zeros",
                             withLength("Content-Length: 0000000000000000005\r\n", "hello"), 0,
                             "hello"},
                    FaultRow{"huge", withLength("Content-Length: 9223372036854775807\r\n", "hello"),
                             URLError::networkConnectionLost, "hello"}));

INSTANTIATE_TEST_SUITE_P(
    Body, ServerFault,
    testing::Values(
        FaultRow{"cut", withLength("Content-Length: 10\r\n", "hello"),
                 URLError::networkConnectionLost, "hello"},
        FaultRow{"announced and not begun", withLength("Content-Length: 10\r\n", ""),
                 URLError::zeroByteResource, ""},
        FaultRow{"reset in its middle",
                 Script().send(headOf("Content-Length: 10\r\n") + "hello").reset(),
                 URLError::networkConnectionLost, nullptr},
        FaultRow{"ended by the connection", withLength("", "hello"), 0, "hello"},
        FaultRow{"cut in a chunk", withLength("Transfer-Encoding: chunked\r\n", "a\r\nhello"),
                 URLError::networkConnectionLost, "hello"},
        FaultRow{"no last chunk", withLength("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n"),
                 URLError::networkConnectionLost, "hello"},
        FaultRow{"bad chunk size", withLength("Transfer-Encoding: chunked\r\n", "xyz\r\nhello"),
                 URLError::cannotParseResponse, ""},
        FaultRow{"bad chunk end", withLength("Transfer-Encoding: chunked\r\n", "5\r\nhelloXX0\r\n"),
                 URLError::cannotParseResponse, "hello"},
        FaultRow{"endless trailers",
                 Script()
                     .send(headOf("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n")
                     .repeatForever("X-Trailer: " + std::string(1000, 'x') + "\r\n"),
                 URLError::cannotParseResponse, "hello"}));

Script encoded(const std::string& coding, const std::string& bytes) {
  return Script().respond(200, {{"Content-Encoding", coding}}, bytes);
}

std::string damaged(std::string bytes) {
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  return bytes;
}

std::string cut(const std::string& bytes) { return bytes.substr(0, bytes.size() - 9); }

INSTANTIATE_TEST_SUITE_P(
    Coding, ServerFault,
    testing::Values(FaultRow{"no gzip at all", encoded("gzip", "plain text"),
                             URLError::cannotDecodeRawData, ""},
                    FaultRow{"truncated gzip", encoded("gzip", gzip("hello").substr(0, 12)),
                             URLError::cannotDecodeRawData, nullptr},
                    FaultRow{"gzip without its check sum", encoded("gzip", cut(gzip("hello"))),
                             URLError::cannotDecodeRawData, "hello"},
                    FaultRow{"no deflate at all", encoded("deflate", "\xFF\xFF\xFF\xFF"),
                             URLError::cannotDecodeRawData, ""},
                    FaultRow{"truncated deflate",
                             encoded("deflate", cut(zlibDeflate(std::string(99, 'x')))),
                             URLError::cannotDecodeRawData, nullptr},
                    FaultRow{"six layers", encoded("gzip,gzip,gzip,gzip,gzip,gzip", "x"),
                             URLError::cannotDecodeRawData, ""}));

TEST(ServerFaultText, DamagedGzipIsNotTakenForTheBody) {
  ScriptedServer server;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i * 7919);
  server.route("/", encoded("gzip", damaged(gzip(text))));
  RecordedSession session;
  EXPECT_EQ(session.load(server.url("/")).code(), URLError::cannotDecodeRawData);
}

TEST(ConnectFault, RefusedPort) {
  const RefusedPort port;
  RecordedSession session;
  EXPECT_EQ(session.load(port.url()).code(), URLError::cannotConnectToHost);
}

TEST(ConnectFault, UnknownHost) {
  RecordedSession session;
  EXPECT_EQ(session.load("http://nonexistent.invalid/").code(), URLError::cannotFindHost);
}

struct AddressRow {
  const char* url;
  std::int64_t code;
};

TEST(ConnectFault, AddressesThatCannotBeLoaded) {
  RecordedSession session;
  for (const auto& row : std::vector<AddressRow>{{"/", URLError::unsupportedURL},
                                                 {"ftp://127.0.0.1/x", URLError::unsupportedURL},
                                                 {"file:///etc/passwd", URLError::unsupportedURL},
                                                 {"mailto:a@b.c", URLError::unsupportedURL},
                                                 {"//127.0.0.1/x", URLError::unsupportedURL},
                                                 {"http:///x", URLError::badURL},
                                                 {"http:x", URLError::badURL}}) {
    SCOPED_TRACE(row.url);
    const auto url = URL::parse(row.url);
    if (!url) continue;
    EXPECT_EQ(session.load(URLRequest(*url)).code(), row.code);
  }
}

TEST(FailureText, NeverShowsUserInformation) {
  const RefusedPort port;
  RecordedSession session;
  const auto loaded =
      session.load("http://alice:secret@127.0.0.1:" + std::to_string(port.port()) + "/x?y");
  ASSERT_TRUE(loaded.record.error);
  const auto* error = loaded.record.error->as<URLError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->failingURL(), port.url("/x?y"));
  for (const auto& text : {error->message(), error->failingURL()}) {
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarn::test
