/*
 * Closes the owned descriptor on destruction, reset or move-assignment; a move leaves the source
 * holding -1.
 */
#include "core/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace core {

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // A self-move is skipped, since reset would otherwise close the descriptor about to be taken
  // over.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace core
