/*
 * Performs one blocking WinHTTP GET and collects the response body in memory. http_get keeps going
 * after a failed step, and note_error preserves the earliest error, so the callback still receives
 * a result. Only an error-free response with status 200 reaches read_body, which gathers
 * fixed-size pieces in an item pool and joins them into one block. The split URL points into a
 * working copy of the text and the request handle stays open, so both are released after the
 * callback has returned.
 */
#include "foundation/http.h"
#include <cwchar>
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "host/main_state.h"

uint32_t http_body_limit = 64u << 20;
int http_timeouts_ms[4] = {15000, 15000, 30000, 30000};

namespace {
constexpr uint32_t body_piece_bytes = 16384;

// A zero code is replaced, because zero in first_error means that no step failed.
inline void note_error(http_result* result, uint32_t error) {
  if (result->first_error == 0) result->first_error = error ? error : ERROR_INTERNAL_ERROR;
}

// The Content-Length the response claims, or -1 when it claims none.
int64_t claimed_length(HINTERNET request) {
  wchar_t text[32] = {};
  // One character is held back from the size, so the zeroed array always ends in a terminator.
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return -1;
  wchar_t* end = nullptr;
  uint64_t value = _wcstoui64(text, &end, 10);
  if (end == text) return -1;
  // Capping at INT64_MAX keeps a huge claim positive; a plain cast could turn it negative, like
  // the -1 that stands for no claim.
  return value > INT64_MAX ? INT64_MAX : (int64_t)value;
}

// Reads the whole body into one counted block. Nothing is kept when a read
// fails or the body grows past the limit.
void read_body(http_result* result) {
  // a response that announces more than the limit is not read at all
  int64_t announced = claimed_length(result->request);
  if (announced > (int64_t)http_body_limit) {
    note_error(result, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
    return;
  }
  // The piece has exactly the size of a pool item, so each append copies the whole buffer.
  uint8_t* piece = (uint8_t*)alloc_bytes(body_piece_bytes);
  // the pool's header is counted, so it comes from the runtime's allocator
  item_pool* pool = new_item_pool(4, body_piece_bytes);
  uint32_t filled = 0;
  uint64_t total = 0;
  uint32_t failed = 0;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(result->request, &available)) {
      failed = GetLastError();
      break;
    }
    if (available == 0) break;
    // Checked before the read, in 64 bits, so nothing past the limit is stored; a body of exactly
    // the limit still passes.
    if (total + available > http_body_limit) {
      failed = ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
      break;
    }
    // filled is below the piece size here, because a full piece is appended and reset at once, so
    // at least one byte is requested.
    DWORD wanted = available < body_piece_bytes - filled ? available : body_piece_bytes - filled;
    DWORD got = 0;
    if (!WinHttpReadData(result->request, piece + filled, wanted, &got)) {
      failed = GetLastError();
      break;
    }
    if (got == 0) break;
    filled += got;
    total += got;
    if (filled == body_piece_bytes) {
      append_pool_item(pool, piece);
      filled = 0;
    }
  }
  // a connection that ends before the announced length is a failed read,
  // not a shorter body
  if (!failed && announced >= 0 && (int64_t)total != announced) failed = ERROR_WINHTTP_CONNECTION_ERROR;
  if (failed) {
    note_error(result, failed);
  } else {
    // The last piece is appended whole even when partly filled or empty. A body of 40000 bytes
    // gives two full pieces and one holding 7232 bytes, so the block has 49152 bytes and body_size
    // says 40000. An empty body still gets a block.
    append_pool_item(pool, piece);
    void* block = nullptr;
    copy_pool_to_block(pool, &block);
    result->body = block;
    result->body_size = (uint32_t)total;
  }
  delete_item_pool(pool);
  free_bytes(piece);
}
}  // namespace

uint32_t http_get(const wchar_t* url, http_callback callback, void* user) {
  http_result result;
  memset(&result, 0, sizeof(result));
  result.user = user;

  // the working copy, with the scheme put in front when there is none
  size_t url_length = url ? wcslen(url) : 0;
  // Room for the 8 characters of the scheme and a terminator. No terminator is written, so
  // alloc_bytes has to supply zeroed memory; host below needs the same.
  wchar_t* full_url = (wchar_t*)alloc_bytes((url_length + 10) * sizeof(wchar_t));
  if (url && wcsstr(url, L"://")) {
    memcpy(full_url, url, url_length * sizeof(wchar_t));
  } else {
    memcpy(full_url, L"https://", 8 * sizeof(wchar_t));
    if (url) memcpy(full_url + 8, url, url_length * sizeof(wchar_t));
  }

  URL_COMPONENTS* parts = &result.url_parts;
  parts->dwStructSize = sizeof(URL_COMPONENTS);
  // A length of -1 with a null pointer asks for a pointer into full_url instead of a copy.
  parts->dwSchemeLength = (DWORD)-1;
  parts->dwHostNameLength = (DWORD)-1;
  parts->dwUrlPathLength = (DWORD)-1;
  parts->dwExtraInfoLength = (DWORD)-1;
  if (!WinHttpCrackUrl(full_url, 0, 0, parts)) note_error(&result, GetLastError());

  DWORD host_length = parts->lpszHostName ? parts->dwHostNameLength : 0;
  // The host inside full_url is followed by the port or path, while WinHttpConnect needs a
  // terminated name.
  wchar_t* host = (wchar_t*)alloc_bytes((host_length + 1) * sizeof(wchar_t));
  if (host_length) memcpy(host, parts->lpszHostName, host_length * sizeof(wchar_t));

  // the build id widened byte by byte
  wchar_t agent[64] = {};
  const char* build = g_main_state.build_id;
  // Stops at 63 characters to keep the terminator. The cast through uint8_t prevents sign
  // extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (int i = 0; build && i < 63 && build[i]; i++) agent[i] = (wchar_t)(uint8_t)build[i];

  int secure = parts->nScheme == INTERNET_SCHEME_HTTPS;
  INTERNET_PORT port = parts->nPort ? parts->nPort : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);

  HINTERNET session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) note_error(&result, GetLastError());
  if (session) {
    WinHttpSetTimeouts(session, http_timeouts_ms[0], http_timeouts_ms[1], http_timeouts_ms[2], http_timeouts_ms[3]);
    // the wait for the response head has a timeout of its own, endless by default
    DWORD head_timeout = (DWORD)http_timeouts_ms[3];
    WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_timeout, sizeof(head_timeout));
  }
  HINTERNET connection = WinHttpConnect(session, host, port, 0);
  if (!connection) note_error(&result, GetLastError());

  const wchar_t* accept[] = {L"*/*", nullptr};
  result.request = WinHttpOpenRequest(connection, L"GET", parts->lpszUrlPath, nullptr, WINHTTP_NO_REFERER, accept,
                                      secure ? WINHTTP_FLAG_SECURE : 0);
  if (!result.request) note_error(&result, GetLastError());
  if (!WinHttpSendRequest(result.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    note_error(&result, GetLastError());
  if (!WinHttpReceiveResponse(result.request, nullptr)) note_error(&result, GetLastError());

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (WinHttpQueryHeaders(result.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    result.status = status;
  SYSTEMTIME modified = {};
  // The previous query overwrote size, so it is set again for the larger structure.
  size = sizeof(modified);
  if (WinHttpQueryHeaders(result.request, WINHTTP_QUERY_LAST_MODIFIED | WINHTTP_QUERY_FLAG_SYSTEMTIME,
                          WINHTTP_HEADER_NAME_BY_INDEX, &modified, &size, WINHTTP_NO_HEADER_INDEX)) {
    // If the conversion fails, the time is kept in UTC as received.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &modified, &result.last_modified)) result.last_modified = modified;
  }

  if (result.first_error == 0 && result.status == 200) read_body(&result);

  uint32_t answer = 0;
  // With a callback, ownership of the body passes to it; without one, the body is freed here.
  if (callback)
    answer = callback(&result);
  else if (result.body)
    free_bytes(result.body);

  if (result.request) WinHttpCloseHandle(result.request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  free_bytes(host);
  free_bytes(full_url);
  return answer;
}
