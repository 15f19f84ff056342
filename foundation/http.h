// HTTP GET: one blocking WinHTTP request whose whole body is collected in
// memory and handed to a completion callback. Run it on a thread of your own.
#pragma once
#include <windows.h>
#include <winhttp.h>
#include <cstdint>

struct http_result {
  URL_COMPONENTS url_parts;  // the split URL; the path runs on to the end (query included)
  HINTERNET request;         // still open while the callback runs
  uint32_t status;           // HTTP status code; 0 when no response was read
  uint32_t first_error;      // error code of the first step that failed; 0 when none did
  SYSTEMTIME last_modified;  // Last-Modified in local time; all zero when absent
  void* body;                // counted block (status 200 and no error only); the callback frees it
  uint32_t body_size;        // valid bytes at the start of body
  void* user;                // http_get's third argument
};

// Its result becomes http_get's result.
typedef uint32_t (*http_callback)(http_result* result);

// Requests the URL ("https://" is put in front when it has no scheme), calls
// the callback exactly once when one is given, then closes every handle.
// Returns the callback's result, or 0 without a callback.
uint32_t http_get(const wchar_t* url, http_callback callback, void* user);

// A body larger than this is not kept: the result then has no body and the
// first error ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW. 64 MiB; tests lower it.
extern uint32_t http_body_limit;

// Timeouts handed to WinHTTP, in milliseconds: name resolution, connect,
// send, and each wait for response data (the response head included).
extern int http_timeouts_ms[4];
