#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/os_error.h"
#include "core/text.h"

namespace ui_host {
namespace {

// Bounds the declared body size, 64 MiB, checked before any body bytes are awaited.
constexpr std::size_t max_request_bytes = 64 * 1024 * 1024;

// Loops because send may write only part of the bytes. MSG_NOSIGNAL makes a closed peer an error
// result instead of SIGPIPE.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Names only the statuses this host writes; any other status is labelled "Error".
std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
  }
}

// The request line splits on its first two spaces: "GET /a?b HTTP/1.1" gives method "GET" and
// target "/a?b". Header names are lower-cased and values trimmed, a repeated header keeps its last
// value, and lines without a colon are skipped.
void parse_head(std::string_view head, HttpRequest& request) {
  const auto line_end = head.find("\r\n");
  const std::string_view first = head.substr(0, line_end);
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  request.method = std::string(first.substr(0, space1));
  request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      request.headers[core::ascii_lowercase(line.substr(0, colon))] =
          std::string(core::trim_white_space(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
}

}  // namespace

Result<HttpRequest> read_request(int fd) {
  std::string data;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  HttpRequest request;
  std::size_t body_size = 0;
  // The completeness check runs before each recv, so a request that arrived in one chunk is
  // returned without waiting for more.
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        parse_head(std::string_view(data).substr(0, head_end), request);
        const auto length = header(request, "content-length");
        // Without Content-Length the body is taken as empty.
        body_size = length ? std::stoul(*length) : 0;
        if (body_size > max_request_bytes) return fail("request too large");
      }
    }
    // The body starts 4 bytes past head_end, after "\r\n\r\n": with head_end 100 and length 10,
    // 114 bytes are needed. Any bytes beyond that are dropped.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_size) {
      request.body = data.substr(head_end + 4, body_size);
      return request;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(core::os_error_text(errno));
    if (got == 0) return fail("connection closed before the request ended");
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_response(int fd, int status, std::string_view content_type, std::string_view body) {
  const std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      status, status_text(status), content_type, body.size());
  return write_all(fd, head) && write_all(fd, body);
}

// The ": stream" comment line gives the client its first bytes, so it sees the stream open before
// any event.
bool start_event_stream(int fd) {
  return write_all(fd,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                   "Connection: keep-alive\r\n\r\n: stream\n\n");
}

bool write_event(int fd, std::string_view data) {
  return write_all(fd, fmt::format("data: {}\n\n", data));
}

std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
  const auto found = request.headers.find(std::string(name));
  if (found == request.headers.end()) return std::nullopt;
  return found->second;
}

Result<Listener> listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(core::os_error_text(errno));
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into address.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // errno is captured before close, which may overwrite it.
    const std::string error = core::os_error_text(errno);
    ::close(fd);
    return fail(error);
  }
  return Listener{fd, ntohs(address.sin_port)};
}

}  // namespace ui_host
