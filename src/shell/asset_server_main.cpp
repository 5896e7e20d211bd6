// Serves the compiled-in page assets over HTTP on 127.0.0.1, with the same lookup, fallbacks and
// media types as the window's own origin, for page tests in a plain browser.
//
//   solvane-asset-server [PORT]     (0 or nothing: any free port)
//
// Prints "http://127.0.0.1:PORT/" on its first line once it accepts connections, and serves
// until it is stopped. GET and HEAD only; one request per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/assets.h"

namespace {

// Reads until the blank line that ends the head, the peer closes or fails, or the text passes 64
// KiB; one last read can add up to 4095 bytes beyond that.
std::string read_request_head(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE;
    // any error ends the send silently.
    const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// For HEAD the Content-Length still gives the body's size while the body itself is left out.
std::string response(std::string_view status, std::string_view type, std::string_view body,
                     bool with_body) {
  auto text = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, type, body.size());
  if (with_body) text += body;
  return text;
}

void serve(int connection) {
  const auto head = read_request_head(connection);
  // The request line is everything before the first CRLF, e.g. "GET /app?x=1 HTTP/1.1", split at
  // its first two spaces.
  const auto line = std::string_view(head).substr(0, head.find("\r\n"));
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  const auto method = line.substr(0, first_space);
  // A line without two spaces is answered like an unsupported method.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
      (method != "GET" && method != "HEAD")) {
    send_all(connection, response("405 Method Not Allowed", "text/plain", "", false));
    return;
  }
  const auto target = line.substr(first_space + 1, second_space - first_space - 1);
  // The target goes through the same query dropping, escape decoding and fallbacks as the window's
  // origin, so a 404 comes only when even "/index.html" is absent.
  auto asset = assets::load(assets::request_path(target));
  if (!asset)
    send_all(connection, response("404 Not Found", "text/plain", asset.error(), method == "GET"));
  else
    send_all(connection, response("200 OK", asset->mime_type, asset->bytes, method == "GET"));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi makes a missing or non-numeric argument 0, which lets the system pick a free port;
  // getsockname below reads which one it chose.
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("solvane-asset-server");
    return 1;
  }
  std::printf("http://127.0.0.1:%d/\n", ntohs(address.sin_port));
  std::fflush(stdout);
  // Connections are served one after another on this thread; a failed accept is simply retried.
  while (true) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
  }
}
