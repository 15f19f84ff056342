// A small HTTP/1.1 server on 127.0.0.1 for tests: it answers each
// connection with the response that the route for the request's path gives,
// then closes the connection. Started and stopped by the test itself.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The defaults describe a plain 200 whose body goes out in one piece with its true length; a test
// sets only what should differ.
struct test_http_response {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // extra header lines, without line ends
  std::string body;
  uint32_t piece_bytes = 0;  // when not 0, the body goes out in pieces of this size
  // Slept after each piece, the last one included.
  uint32_t piece_pause_ms = 0;
  int chunked = 0;           // Transfer-Encoding: chunked instead of Content-Length
  // Any value from 0 up is claimed as it stands; it has no effect on a chunked response.
  int64_t claimed_length = -1;  // Content-Length to claim when it is not the body's size
  uint32_t head_pause_ms = 0;   // wait before answering at all
};

struct test_http_server {
  SOCKET listener = INVALID_SOCKET;
  uint16_t port = 0;
  std::thread worker;
  // Guards routes and requests, which the test's thread and the worker both use.
  std::mutex lock;
  std::map<std::string, test_http_response> routes;  // by path with query
  std::vector<std::string> requests;                 // every request head received

  // Returns 1 once the server can be reached, 0 on failure. Listening begins before the thread
  // starts, so a client may connect at once and wait in the queue until the first accept.
  int start() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return 0;
    port = bind_loopback(listener);
    if (!port) return 0;
    if (listen(listener, 16) != 0) return 0;
    worker = std::thread([this] { serve(); });
    return 1;
  }

  void stop() {
    if (listener != INVALID_SOCKET) {
      // Closing the listener makes the blocked accept fail, which ends serve. Joining first would
      // wait forever. The join also waits for an answer in progress, with its pauses.
      closesocket(listener);
      listener = INVALID_SOCKET;
    }
    if (worker.joinable()) worker.join();
    WSACleanup();
  }

  ~test_http_server() { stop(); }

  // Stores a copy, so later changes to the caller's response have no effect; the same path again
  // replaces the route.
  void add_route(const std::string& path, const test_http_response& response) {
    std::lock_guard<std::mutex> guard(lock);
    routes[path] = response;
  }

  std::wstring url(const std::string& path) const {
    std::string text = "http://127.0.0.1:" + std::to_string(port) + path;
    // Widens char by char, which is right for ASCII paths only.
    return std::wstring(text.begin(), text.end());
  }

  std::vector<std::string> received() {
    std::lock_guard<std::mutex> guard(lock);
    return requests;
  }

  // A port on 127.0.0.1 where nothing listens.
  static uint16_t closed_port() {
    WSADATA data;
    // Has its own startup and cleanup, so it also works when no server was started.
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    uint16_t free_port = bind_loopback(s);
    closesocket(s);
    WSACleanup();
    return free_port;
  }

  // A URL on such a port.
  static std::wstring closed_url(const char* path) {
    std::string text = "http://127.0.0.1:" + std::to_string(closed_port()) + path;
    return std::wstring(text.begin(), text.end());
  }

 private:
  // Binds the socket to a free port of 127.0.0.1; the port, or 0.
  static uint16_t bind_loopback(SOCKET s) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which asks the system to choose a free one; getsockname then tells
    // which it took.
    if (bind(s, (sockaddr*)&address, sizeof(address)) != 0) return 0;
    int length = sizeof(address);
    getsockname(s, (sockaddr*)&address, &length);
    return ntohs(address.sin_port);
  }

  // send may take fewer bytes than offered, so this goes on until the rest is out. Returns 0 when
  // the connection fails.
  static int send_all(SOCKET s, const char* data, size_t size) {
    while (size) {
      int sent = send(s, data, size > 65536 ? 65536 : (int)size, 0);
      if (sent <= 0) return 0;
      data += sent;
      size -= sent;
    }
    return 1;
  }

  // Handles one connection at a time, so a slow response holds up the next client.
  void serve() {
    for (;;) {
      SOCKET client = accept(listener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      answer(client);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  void answer(SOCKET client) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several reads; the blank line marks its end. A client that leaves
    // earlier is not recorded in requests.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int got = recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      head.append(buffer, got);
    }
    std::string path;
    // The path lies between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1", query
    // included.
    size_t first_space = head.find(' ');
    size_t second_space = head.find(' ', first_space + 1);
    if (first_space != std::string::npos && second_space != std::string::npos)
      path = head.substr(first_space + 1, second_space - first_space - 1);
    test_http_response response;
    {
      // Held only while the request is noted and the route copied, so the sleeps and sends below
      // do not block add_route or received.
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(head);
      auto found = routes.find(path);
      if (found != routes.end()) {
        response = found->second;
      } else {
        response.status = 404;
        response.reason = "Not Found";
        response.body = "";
      }
    }
    if (response.head_pause_ms) Sleep(response.head_pause_ms);
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const std::string& line : response.headers) out += line + "\r\n";
    if (response.chunked)
      out += "Transfer-Encoding: chunked\r\n";
    else
      out += "Content-Length: " +
             std::to_string(response.claimed_length >= 0 ? (uint64_t)response.claimed_length : response.body.size()) +
             "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!send_all(client, out.data(), out.size())) return;
    // An empty body gives a piece of 0, which is harmless because the loop below is then not
    // entered.
    size_t piece = response.piece_bytes ? response.piece_bytes : response.body.size();
    for (size_t at = 0; at < response.body.size(); at += piece) {
      size_t n = response.body.size() - at < piece ? response.body.size() - at : piece;
      if (response.chunked) {
        char size_line[32];
        // Chunk sizes are written in hexadecimal: 3001 bytes go out as "bb9".
        snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
        if (!send_all(client, size_line, strlen(size_line))) return;
      }
      if (!send_all(client, response.body.data() + at, n)) return;
      if (response.chunked && !send_all(client, "\r\n", 2)) return;
      if (response.piece_pause_ms) Sleep(response.piece_pause_ms);
    }
    // The chunk of size 0 ends the body; without it the client would see a truncated response.
    if (response.chunked) send_all(client, "0\r\n\r\n", 5);
  }
};
