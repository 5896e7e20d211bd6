#pragma once
// An output file written beside its final path and moved onto it only once complete: a failed
// export leaves no partial file at the output path and keeps a file that was already there.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace image_export {

class PendingOutput {
 public:
  // Creates a new, empty file in the output's folder (hidden, named after the output). The error
  // is the system's text; an output path that names a folder fails here, as opening it would.
  [[nodiscard]] static Result<PendingOutput> create(const std::filesystem::path& output);

  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&&) = delete;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the file unless it was committed.
  ~PendingOutput();

  int descriptor() const { return descriptor_; }
  const std::filesystem::path& temporary_path() const { return temporary_; }

  // Writes all of `bytes`; the error is the system's text.
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // Closes the file and moves it onto the output path; the error is the system's text.
  [[nodiscard]] Result<void> commit();

 private:
  PendingOutput(std::filesystem::path output, std::filesystem::path temporary, int descriptor);
  void close_descriptor();

  std::filesystem::path output_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
  bool committed_ = false;
};

}  // namespace image_export
