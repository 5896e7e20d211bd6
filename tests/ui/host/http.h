#pragma once
// Just enough HTTP/1.1 for the test host: one request per connection, read whole, answered once
// (or kept open for a stream of server-sent events).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ui_host {

struct HttpRequest {
  std::string method;
  std::string target;                         // path with its query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Reads one request from the socket; an error when the peer closes early or sends junk.
[[nodiscard]] Result<HttpRequest> read_request(int socket_fd);

// Writes a whole response and leaves the socket to the caller.
bool write_response(int socket_fd, int status, std::string_view content_type, std::string_view body);

// Starts a server-sent event stream; later events go through write_event.
bool start_event_stream(int socket_fd);
bool write_event(int socket_fd, std::string_view data);

std::optional<std::string> header(const HttpRequest& request, std::string_view name);

// A listening socket on 127.0.0.1 at a free port.
struct Listener {
  int fd = -1;
  int port = 0;
};
[[nodiscard]] Result<Listener> listen_on_loopback();

}  // namespace ui_host
