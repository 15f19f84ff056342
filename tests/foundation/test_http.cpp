/*
 * Checks http_get against a small server on the loopback address: how a URL is split, what is
 * sent, and which status, error and body reach the callback. A test adds its routes first, then
 * calls http_get with record_result and a seen_result as the user pointer, and afterwards reads
 * the fields that record_result copied. The http_get_test fixture runs the server and lends the
 * program state a fixed build id while a test runs. Tests that change the body limit or the
 * timeouts put the old values back themselves, since these are globals shared with later tests.
 */
#include <gtest/gtest.h>
#include "foundation/counted_block_watch.h"
#include "foundation/test_http_server.h"
#include "foundation/http.h"
#include "foundation/memory.h"
#include "host/main_state.h"

namespace {

// What the callback saw, copied out before http_get closes the handles.
struct seen_result {
  // Counted rather than flagged, so that a callback made twice for one request would show.
  int calls = 0;
  uint32_t status = 0;
  uint32_t first_error = 0;
  int scheme = 0;
  std::wstring host;
  uint16_t port = 0;
  std::wstring path;
  SYSTEMTIME last_modified = {};
  int had_request = 0;
  int had_body = 0;
  std::string body;
  uint32_t body_size = 0;
  // Heap size of the body's block, which can be larger than body_size; stays 0 when no body came.
  size_t block_size = 0;
  void* user = nullptr;
};

// The callback owns the body: it copies the bytes, measures the block and then frees it, so the
// tests can expect the allocation counters to return to their old values. The odd return value
// lets a test see that http_get passes the callback's answer on.
uint32_t record_result(http_result* result) {
  seen_result* seen = (seen_result*)result->user;
  seen->calls++;
  seen->user = result->user;
  seen->status = result->status;
  seen->first_error = result->first_error;
  seen->scheme = result->url_parts.nScheme;
  // The host is cut by its length, as in a split URL it need not be followed by a terminator. The
  // path below is read up to its terminator, and the tests expect the query to be part of it.
  if (result->url_parts.lpszHostName)
    seen->host.assign(result->url_parts.lpszHostName, result->url_parts.dwHostNameLength);
  seen->port = result->url_parts.nPort;
  if (result->url_parts.lpszUrlPath) seen->path = result->url_parts.lpszUrlPath;
  seen->last_modified = result->last_modified;
  seen->had_request = result->request != nullptr;
  seen->body_size = result->body_size;
  if (result->body) {
    seen->had_body = 1;
    seen->body.assign((const char*)result->body, result->body_size);
    // Has to come before free_bytes, and works only while bodies are allocated from the process
    // heap.
    seen->block_size = HeapSize(GetProcessHeap(), 0, result->body);
    free_bytes(result->body);
  }
  return 0x5EED;
}

// The second term makes neighbouring runs of 256 bytes differ: byte 0 is 0, while byte 256 is 0 +
// 1 = 1. The pattern repeats only after 65536 bytes, so a lost, doubled or swapped piece changes
// the body.
std::string pattern_body(size_t size) {
  std::string body(size, 0);
  for (size_t i = 0; i < size; i++) body[i] = (char)(i * 131 + (i >> 8));
  return body;
}

// SYSTEMTIME is eight 16-bit fields without padding, so comparing the bytes compares the fields.
bool is_zero_time(const SYSTEMTIME& t) {
  SYSTEMTIME zero = {};
  return memcmp(&t, &zero, sizeof(zero)) == 0;
}

class http_get_test : public ::testing::Test {
 protected:
  test_http_server server;
  // Sent as the User-Agent, which the request test looks for word for word.
  char build_text[64] = "20250320.210713-560-x64";
  char* saved_build = nullptr;
  void SetUp() override {
    ASSERT_TRUE(server.start());
    saved_build = g_main_state.build_id;
    g_main_state.build_id = build_text;
  }
  void TearDown() override {
    server.stop();
    g_main_state.build_id = saved_build;
  }
};

}  // namespace

TEST(http_get_url, url_without_scheme_is_requested_over_https_on_443) {
  seen_result seen;
  // 127.0.0.1:443 is the only address this can reach; whether it connects
  // does not matter here, only how the URL was split.
  uint32_t answer = http_get(L"127.0.0.1/some/path?q=1&r=2", record_result, &seen);
  EXPECT_EQ(answer, 0x5EEDu);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.scheme, INTERNET_SCHEME_HTTPS);
  EXPECT_EQ(seen.host, L"127.0.0.1");
  EXPECT_EQ(seen.port, 443);
  EXPECT_EQ(seen.path, L"/some/path?q=1&r=2");
  EXPECT_EQ(seen.had_body, 0);
}

TEST(http_get_url, explicit_scheme_and_port_are_kept) {
  seen_result seen;
  uint16_t port = test_http_server::closed_port();
  std::wstring url = L"http://127.0.0.1:" + std::to_wstring(port) + L"/x";
  // Nothing listens on the port, so the request fails, yet the callback still gets the split URL.
  http_get(url.c_str(), record_result, &seen);
  EXPECT_EQ(seen.scheme, INTERNET_SCHEME_HTTP);
  EXPECT_EQ(seen.port, port);
  EXPECT_EQ(seen.path, L"/x");
}

TEST_F(http_get_test, request_reaches_the_server_with_agent_accept_and_query) {
  test_http_response ok;
  ok.body = "hello";
  server.add_route("/v/file.txt?id=7", ok);
  seen_result seen;
  http_get(server.url("/v/file.txt?id=7").c_str(), record_result, &seen);
  EXPECT_EQ(seen.port, server.port);
  EXPECT_EQ(seen.status, 200u);
  EXPECT_EQ(seen.first_error, 0u);
  EXPECT_EQ(seen.body, "hello");
  EXPECT_TRUE(seen.had_request);
  EXPECT_EQ(seen.user, &seen);
  std::vector<std::string> heads = server.received();
  ASSERT_EQ(heads.size(), 1u);
  // With 0 as the start position rfind can match only at the beginning, so this checks that the
  // head starts with the request line.
  EXPECT_EQ(heads[0].rfind("GET /v/file.txt?id=7 HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("User-Agent: 20250320.210713-560-x64\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("Accept: */*\r\n"), std::string::npos) << heads[0];
}

// Body sizes and block sizes for the ways a response can arrive.
TEST_F(http_get_test, responses_give_status_and_body_as_received) {
  struct response_case {
    const char* name;
    int status;
    size_t body_bytes;
    uint32_t piece_bytes;
    int chunked;
    uint32_t want_status;
    // Only the 200 cases expect a body. An empty 200 still gives a block, while the page of a 404
    // is dropped and its size reported as 0.
    int want_body;
    // The block grows in steps of 16384 and ends up one step larger than the number of full steps
    // in the body: 40000 bytes hold 2 full steps, so 3 * 16384 = 49152. An exact 32768 also gives
    // 49152, and an empty body gives 16384.
    size_t want_block;
  } cases[] = {
      {"200 of 40000 bytes", 200, 40000, 0, 0, 200, 1, 49152},
      {"empty 200", 200, 0, 0, 0, 200, 1, 16384},
      {"exactly two pieces", 200, 32768, 0, 0, 200, 1, 49152},
      {"404 with a page", 404, 300, 0, 0, 404, 0, 0},
      {"500", 500, 10, 0, 0, 500, 0, 0},
      {"many small pieces", 200, 70001, 997, 0, 200, 1, 81920},
      {"chunked pieces", 200, 50000, 3001, 1, 200, 1, 65536},
  };
  for (const response_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_http_response response;
    response.status = c.status;
    response.reason = c.status == 200 ? "OK" : "Other";
    response.body = pattern_body(c.body_bytes);
    response.piece_bytes = c.piece_bytes;
    // The short pause makes it likely that the pieces arrive in separate reads.
    response.piece_pause_ms = c.piece_bytes ? 1 : 0;
    response.chunked = c.chunked;
    // The case's index in the array gives it a path of its own.
    std::string path = std::string("/case/") + std::to_string(&c - cases);
    server.add_route(path, response);

    int64_t blocks_before = get_alloc_blocks();
    seen_result seen;
    uint32_t answer = http_get(server.url(path).c_str(), record_result, &seen);
    EXPECT_EQ(answer, 0x5EEDu);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, c.want_status);
    EXPECT_EQ(seen.first_error, 0u);
    EXPECT_EQ(seen.had_body, c.want_body);
    if (c.want_body) {
      EXPECT_EQ(seen.body_size, c.body_bytes);
      EXPECT_TRUE(seen.body == response.body);
      EXPECT_EQ(seen.block_size, c.want_block);
    } else {
      EXPECT_EQ(seen.body_size, 0u);
    }
    EXPECT_TRUE(is_zero_time(seen.last_modified));
    EXPECT_EQ(get_alloc_blocks(), blocks_before) << "every working block is freed";
  }
}

TEST_F(http_get_test, last_modified_is_given_in_local_time) {
  test_http_response response;
  response.body = "x";
  response.headers.push_back("Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT");
  server.add_route("/dated", response);
  seen_result seen;
  http_get(server.url("/dated").c_str(), record_result, &seen);
  // The third field is the day of the week, where 2 is Tuesday. The expected time is converted
  // with the machine's own zone, so the test holds wherever it runs.
  SYSTEMTIME utc = {1994, 11, 2, 15, 8, 12, 31, 0};
  SYSTEMTIME local = {};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(seen.last_modified.wYear, local.wYear);
  EXPECT_EQ(seen.last_modified.wMonth, local.wMonth);
  EXPECT_EQ(seen.last_modified.wDay, local.wDay);
  EXPECT_EQ(seen.last_modified.wHour, local.wHour);
  EXPECT_EQ(seen.last_modified.wMinute, local.wMinute);
  EXPECT_EQ(seen.last_modified.wSecond, 31);
}

TEST_F(http_get_test, refused_connection_gives_status_0_and_the_winhttp_error) {
  seen_result seen;
  std::wstring url = test_http_server::closed_url("/");
  http_get(url.c_str(), record_result, &seen);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.status, 0u);
  EXPECT_EQ(seen.first_error, (uint32_t)ERROR_WINHTTP_CANNOT_CONNECT);
  EXPECT_EQ(seen.had_body, 0);
}

// The limit itself is still allowed: 100000 bytes pass and 100001 fail. "/past" announces its
// length in the head, but "/endless" is chunked, so there the excess shows only while the body is
// being read.
TEST_F(http_get_test, body_past_the_limit_is_an_error_and_nothing_is_kept) {
  uint32_t saved_limit = http_body_limit;
  http_body_limit = 100000;
  test_http_response at_limit;
  at_limit.body = pattern_body(100000);
  at_limit.piece_bytes = 7000;
  server.add_route("/at", at_limit);
  test_http_response past_limit;
  past_limit.body = pattern_body(100001);
  past_limit.piece_bytes = 7000;
  server.add_route("/past", past_limit);
  test_http_response endless;
  endless.body = pattern_body(1 << 20);
  endless.chunked = 1;
  endless.piece_bytes = 16384;
  server.add_route("/endless", endless);

  seen_result kept;
  http_get(server.url("/at").c_str(), record_result, &kept);
  EXPECT_EQ(kept.first_error, 0u);
  EXPECT_EQ(kept.body_size, 100000u);

  for (const char* path : {"/past", "/endless"}) {
    SCOPED_TRACE(path);
    int64_t blocks_before = get_alloc_blocks();
    seen_result seen;
    http_get(server.url(path).c_str(), record_result, &seen);
    EXPECT_EQ(seen.status, 200u);
    EXPECT_EQ(seen.first_error, (uint32_t)ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
    EXPECT_EQ(seen.had_body, 0);
    EXPECT_EQ(seen.body_size, 0u);
    EXPECT_EQ(get_alloc_blocks(), blocks_before);
  }
  http_body_limit = saved_limit;
}

TEST_F(http_get_test, a_silent_server_runs_into_the_receive_timeout) {
  int saved[4];
  memcpy(saved, http_timeouts_ms, sizeof(saved));
  http_timeouts_ms[3] = 400;
  test_http_response slow;
  // The server sleeps far beyond the 400 ms allowed. TearDown waits for its thread, so this test
  // lasts about as long as the pause.
  slow.head_pause_ms = 3000;
  slow.body = "late";
  server.add_route("/slow", slow);
  seen_result seen;
  http_get(server.url("/slow").c_str(), record_result, &seen);
  // Restored before the checks, so that the short timeout does not reach later tests.
  memcpy(http_timeouts_ms, saved, sizeof(saved));
  // Windows reports its own timeout code; Wine passes on the socket's
  EXPECT_TRUE(seen.first_error == ERROR_WINHTTP_TIMEOUT || seen.first_error == WSAETIMEDOUT) << seen.first_error;
  EXPECT_EQ(seen.status, 0u);
  EXPECT_EQ(seen.had_body, 0);
}

TEST_F(http_get_test, truncated_body_is_not_handed_over_as_complete) {
  test_http_response cut;
  cut.body = pattern_body(1000);
  // The server sends 1000 bytes and closes the connection while the head promises 40000. The
  // status is still 200, so only first_error tells the caller that the body is incomplete.
  cut.claimed_length = 40000;
  server.add_route("/cut", cut);
  seen_result seen;
  http_get(server.url("/cut").c_str(), record_result, &seen);
  EXPECT_EQ(seen.status, 200u);
  EXPECT_NE(seen.first_error, 0u);
  EXPECT_EQ(seen.had_body, 0);
}

TEST_F(http_get_test, without_a_callback_the_body_is_freed_and_0_returned) {
  test_http_response ok;
  ok.body = pattern_body(20000);
  server.add_route("/quiet", ok);
  int64_t blocks_before = get_alloc_blocks();
  int64_t bytes_before = get_alloc_bytes();
  EXPECT_EQ(http_get(server.url("/quiet").c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(get_alloc_blocks(), blocks_before);
  EXPECT_EQ(get_alloc_bytes(), bytes_before);
  // Shows that the 0 came after a real request and not from an early return.
  EXPECT_EQ(server.received().size(), 1u);
}

// The body reader keeps its pieces in a pool whose header it counts: that
// header must come from the runtime's allocator, or the counted bytes take a
// made-up size on every download.
TEST_F(http_get_test, the_body_reader_counts_only_blocks_the_runtime_allocated) {
  test_http_response ok;
  ok.body = pattern_body(40000);
  server.add_route("/counted", ok);
  counted_block_watch watch;
  int64_t bytes_before = get_alloc_bytes();
  seen_result seen;
  http_get(server.url("/counted").c_str(), record_result, &seen);
  EXPECT_EQ(seen.body_size, 40000u);
  // A foreign count of 0 means something only if the watch saw blocks at all.
  EXPECT_GT(counted_block_watch::seen, 0);  // the pool's header and chunk
  EXPECT_EQ(counted_block_watch::foreign, 0);
  EXPECT_EQ(get_alloc_bytes(), bytes_before);
}
