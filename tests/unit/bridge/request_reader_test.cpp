// The request reader's quick reading of plain heads against its full parser: the same bytes
// must read the same either way, and only plain whole heads may be read quickly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/http/request_reader.h"
#include "reader_paths.h"

namespace korvane {
namespace {

// The name is streamed into both checks below, since all the rows run in one test and a failure
// would not otherwise tell which row it came from.
struct Case {
  const char* name;
  // One element for each arrival, in order. Where the bytes are cut matters as much as what they
  // are: a head that arrives whole may be read quickly, while the same sort of head cut into "Ho"
  // and "st: h" is expected to go to the full parser.
  std::vector<std::string> pieces;
  bool quick;  // whether the first request is read without the full parser
};

// The request line must bring its own CRLF; the headers and then the blank line that ends the head
// are added to it. With a count of 8 the names run from X-0 to X-7, which just meets the header
// limit, and a count of 9 adds X-8, one too many.
std::string with_headers(std::string request_line, int count) {
  for (int i = 0; i < count; ++i)
    request_line += "X-" + std::to_string(i) + ": v\r\n";
  return request_line + "\r\n";
}

// A whole request without a body. The blank line is its last bytes, so kPoll + kPoll is two
// requests back to back with nothing between them.
const std::string kPoll =
    "GET /v1/follower/orders?userKey=BENCH&account=5001 HTTP/1.1\r\nHost: 127.0.0.1:18765\r\n"
    "User-Agent: poller/1.0\r\nAccept: */*\r\n\r\n";
// One chunk of 5 bytes, then the chunk of size 0 and the blank line that end the body. The ending
// has to be complete, or a poll appended after it would be read as more of this body.
const std::string kChunkedPost =
    "POST /v1/register HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5\r\nhello\r\n0\r\n\r\n";

// The limits are those of compare_reader_paths: a target of 256, 8 headers, 1024 bytes counted.
const std::vector<Case>& cases() {
  // Limits are tested in pairs, one step apart: a target of 1 + 255 = 256 bytes is quick and 1 +
  // 256 is not, and a value of 1005 bytes is quick and 1006 is not. Where a hex escape such as
  // \x1f or \x7f is followed by digits, the literal is split in two, because the escape would
  // otherwise take the digits as part of itself. In rows with several requests the flag speaks of
  // the first alone, so the poll before a chunked body is true and the reverse order false.
  static const std::vector<Case> all = {
      // Plain heads.
      {"follower poll", {kPoll}, true},
      {"header case and blanks",
       {"GET /health HTTP/1.1\r\nhOsT:   127.0.0.1 \t\r\nX-Empty:\r\nX-Blank: \t \r\n"
        "X-Tab:\ta\tb\t\r\n\r\n"},
       true},
      {"tabs and blanks in a long value",
       {"GET / HTTP/1.1\r\nX-A: 0123456789abcdef\t01234567 89abcdef\t\t~!\r\n\r\n"},
       true},
      {"HTTP/1.0", {"GET /health HTTP/1.0\r\n\r\n"}, true},
      {"HTTP/1.0 keep-alive",
       {"GET /health HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: x\r\n\r\n"},
       true},
      {"HTTP/1.1 close", {"GET /health HTTP/1.1\r\nHost: x\r\nconnection: CLOSE\r\n\r\n"}, true},
      {"keep-alive then close",
       {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n"},
       true},
      {"Expect", {"PUT /x HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n"}, true},
      {"last Expect counts",
       {"PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nExpect: other\r\n\r\n"},
       true},
      {"caller headers twice",
       {"GET /health HTTP/1.1\r\nHost: a\r\nhost: b\r\nOrigin: http://x\r\nORIGIN: http://y\r\n"
        "Referer: http://r/\r\nSec-Fetch-Site: cross-site\r\nsec-fetch-site: none\r\n\r\n"},
       true},
      {"empty caller headers", {"GET / HTTP/1.1\r\nHost:\r\nOrigin:  \r\n\r\n"}, true},
      {"names as long as known ones",
       {"GET / HTTP/1.1\r\nHoss: a\r\nOrigim: b\r\nSec-Fetch-Mode: c\r\nContent-Typo: d\r\n"
        "Upgradd: e\r\nTransfer-Encodinh: f\r\nHost: h\r\n\r\n"},
       true},
      {"percent-encoded path and query",
       {"GET /bridge/v1/follower%2Forders?userKey=a%20b+c%2B&account=1%262&%zz=%4&flag HTTP/1.1\r\n"
        "Host: h\r\n\r\n"},
       true},
      {"bridge prefix alone", {"GET /bridge HTTP/1.1\r\nHost: h\r\n\r\n"}, true},
      {"bridge as part of a name", {"GET /bridgeX/health HTTP/1.1\r\nHost: h\r\n\r\n"}, true},
      {"empty query pieces", {"GET /health?&&a=&=b&c&? HTTP/1.1\r\nHost: h\r\n\r\n"}, true},
      {"content type without a body",
       {"POST /v1/register HTTP/1.1\r\nContent-Type: application/json\r\ncontent-type: "
        "text/plain\r\n"
        "\r\n"},
       true},
      {"HEAD and OPTIONS * ",
       {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nHEAD / HTTP/1.1\r\n\r\n"},
       true},
      {"two polls in one piece", {kPoll + kPoll}, true},
      {"a poll, then the next in pieces", {kPoll + "GET /hea", "lth HTTP/1.1\r\n\r\n"}, true},
      {"a poll then a chunked body", {kPoll + kChunkedPost}, true},
      {"a target at the limit", {"GET /" + std::string(255, 'a') + " HTTP/1.1\r\n\r\n"}, true},
      {"headers at the limit", {with_headers("GET / HTTP/1.1\r\n", 8)}, true},
      // 12 bytes of request line and 3 + 1005 + 4 of header: 1024.
      {"headers at the byte limit",
       {"GET / HTTP/1.1\r\nX-A: " + std::string(1005, 'v') + "\r\n\r\n"},
       true},
      // Heads left to the full parser.
      {"a chunked body then a poll", {kChunkedPost + kPoll}, false},
      {"obs-fold", {"GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n  b\r\n\r\n"}, false},
      {"obs-fold after an empty value", {"GET / HTTP/1.1\r\nX-A:\r\n\tb\r\n\r\n"}, false},
      {"bare LF", {"GET / HTTP/1.1\nHost: h\n\n"}, false},
      {"bare LF in a header", {"GET / HTTP/1.1\r\nHost: h\n\r\n"}, false},
      {"CR alone", {"GET / HTTP/1.1\r\nHost: h\r\r\n\r\n"}, false},
      {"CTL in a value", {"GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n"}, false},
      {"CTL deep in a long value",
       {"GET / HTTP/1.1\r\nX-A: 0123456789abcdef\x1f"
        "0123456789\r\n\r\n"},
       false},
      {"DEL deep in a long target",
       {"GET /0123456789abcdef\x7f"
        "0123456789 HTTP/1.1\r\n\r\n"},
       false},
      {"DEL in a value", {"GET / HTTP/1.1\r\nX-A: a\x7fz\r\n\r\n"}, false},
      {"UTF-8 in a value", {"GET / HTTP/1.1\r\nX-A: caf\xc3\xa9\r\n\r\n"}, false},
      {"UTF-8 in the target", {"GET /caf\xc3\xa9?k=\xc3\xa9 HTTP/1.1\r\n\r\n"}, false},
      {"space before colon", {"GET / HTTP/1.1\r\nHost : h\r\n\r\n"}, false},
      {"empty header name", {"GET / HTTP/1.1\r\n: h\r\n\r\n"}, false},
      {"separator in a name", {"GET / HTTP/1.1\r\nX(a): h\r\n\r\n"}, false},
      {"Content-Length 0",
       {"POST /v1/register HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + kPoll},
       false},
      {"Content-Length with a body",
       {"POST /v1/register HTTP/1.1\r\nContent-Type: application/json\r\ncontent-length: 2\r\n\r\n"
        "{}"},
       false},
      {"bad Content-Length", {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"}, false},
      {"chunked", {kChunkedPost}, false},
      {"other transfer coding", {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"}, false},
      {"Connection list", {"GET / HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n"}, false},
      {"HTTP/1.0 Connection list",
       {"GET / HTTP/1.0\r\nConnection: foo, keep-alive\r\n\r\n"},
       false},
      {"Upgrade", {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"}, false},
      {"Proxy-Connection", {"GET / HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"}, false},
      {"a target over the limit", {"GET /" + std::string(256, 'a') + " HTTP/1.1\r\n\r\n"}, false},
      {"too many headers", {with_headers("GET / HTTP/1.1\r\n", 9)}, false},
      {"headers over the byte limit",
       {"GET / HTTP/1.1\r\nX-A: " + std::string(1006, 'v') + "\r\n\r\n"},
       false},
      {"blanks past the whole head's limit",
       {"GET / HTTP/1.1\r\nX-A:" + std::string(2100, ' ') + "v\r\n\r\n"},
       false},
      {"unknown method", {"FETCH / HTTP/1.1\r\n\r\n"}, false},
      {"lower-case method", {"get / HTTP/1.1\r\n\r\n"}, false},
      {"HTTP/1.2", {"GET / HTTP/1.2\r\n\r\n"}, false},
      {"HTTP/2.0", {"PRI * HTTP/2.0\r\n\r\n"}, false},
      {"lower-case version", {"GET / http/1.1\r\n\r\n"}, false},
      {"empty target", {"GET  HTTP/1.1\r\n\r\n"}, false},
      {"two blanks after the target", {"GET /  HTTP/1.1\r\n\r\n"}, false},
      {"blank line first", {"\r\nGET / HTTP/1.1\r\n\r\n"}, false},
      {"head split in two", {"GET /health HTTP/1.1\r\nHo", "st: h\r\n\r\n"}, false},
      {"head split before its end", {"GET /health HTTP/1.1\r\nHost: h\r\n", "\r\n"}, false},
      {"head split after whole headers",
       {"GET /health HTTP/1.1\r\nHost: h\r\nOrigin: http://127.0.0.1\r\nExpect: 100-continue\r\n"
        "Content-Type: text/plain\r\nX-A: ",
        "b\r\n\r\n"},
       false},
      {"head split in the request line", {"GET /heal", "th?a=b HTTP/1.1\r\n\r\n"}, false},
      {"bad method, head unfinished", {"G@T / HTTP/1.1\r\n"}, false},
      {"unfinished for good", {"GET / HTTP/1.1\r\nHost: h\r\n"}, false},
  };
  // The table lives until the program ends, which lets the test keep views into its strings.
  return all;
}

// Each row is checked twice over: that both ways of reading agree, and that the expected way was
// taken. Agreement alone would still pass if plain heads all fell back to the full parser.
TEST(RequestReader, PlainHeadsReadQuicklyAndAsTheFullParserReadsThem) {
  for (const Case& c : cases()) {
    // The views borrow from the static table and keep its cuts, so the reader gets the bytes in
    // the same arrivals as the row lists.
    const std::vector<std::string_view> pieces(c.pieces.begin(), c.pieces.end());
    bool quick = false;
    // An empty finding means that the two readings agreed; otherwise it holds the text describing
    // the difference, which is put into the failure message.
    const fuzzing::Finding finding = fuzzing::compare_reader_paths(pieces, &quick);
    EXPECT_FALSE(finding.has_value()) << c.name << ": " << finding.value_or("");
    // This fails in both directions: for a plain head that was left to the full parser, and for an
    // unusual one that was read quickly.
    EXPECT_EQ(quick, c.quick) << c.name;
  }
}

// What the routes read of a target, whichever path reads it: only '%' and, in the query, '+'
// change anything.
TEST(RequestReader, TargetsDecodeOnlyWhereTheyNeedIt) {
  using Query = std::vector<std::pair<std::string, std::string>>;
  // A target as it stands in the request line, and the three things expected from it after
  // reading.
  struct Target {
    const char* sent;
    // Percent-decoded already, despite the name: "/a%20b" is expected here as "/a b". In these
    // rows it differs from path just where a leading /bridge is taken off.
    const char* raw_path;
    const char* path;
    // A list of pairs and not a map, so the order of the parameters is compared too.
    Query query;
  };
  // In the second row '+' stays as it is in the path but becomes a blank in query names and
  // values, so "c+d=+" gives "c d" and " ". In the third, %41 becomes 'A' and the '+' after it a
  // blank, "=x" is dropped for having no name, and "flag" is kept with an empty value. A '?' with
  // nothing after it gives no parameters.
  const Target targets[] = {
      {"/v1/follower/orders?userKey=K&account=1",
       "/v1/follower/orders",
       "/v1/follower/orders",
       {{"userKey", "K"}, {"account", "1"}}},
      {"/a+b?k=a+b&c+d=+", "/a+b", "/a+b", {{"k", "a b"}, {"c d", " "}}},
      {"/a%20b?k=%41+&=x&flag", "/a b", "/a b", {{"k", "A "}, {"flag", ""}}},
      {"/bridge/health?", "/bridge/health", "/health", {}},
  };
  for (const Target& t : targets) {
    // The same target goes once through a reader free to read quickly and once through one held to
    // the full parser, against the same expected values.
    for (const bool full_parser_only : {false, true}) {
      bridge::http::ReaderLimits limits;
      limits.full_parser_only = full_parser_only;
      // A new reader for each run, so that nothing read from one target can show up in the next.
      bridge::http::RequestReader reader(limits);
      reader.start();
      const std::string head = std::string("GET ") + t.sent + " HTTP/1.1\r\nHost: h\r\n\r\n";
      // The reader must take every byte and be complete before its results mean anything, hence
      // ASSERT here and on the next line; a failure ends the whole test, with the remaining
      // targets unread.
      ASSERT_EQ(reader.feed(head), head.size()) << t.sent;
      ASSERT_TRUE(reader.complete()) << t.sent;
      EXPECT_EQ(reader.raw_path(), t.raw_path) << t.sent;
      EXPECT_EQ(reader.request().path, t.path) << t.sent;
      EXPECT_EQ(reader.request().query, t.query) << t.sent << " full=" << full_parser_only;
    }
  }
}

}  // namespace
}  // namespace korvane
