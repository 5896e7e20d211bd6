#pragma once
// An environment variable set for the lifetime of one object.

#include <optional>
#include <string>

namespace testing_support {

// Sets an environment variable while it lives; the old value (or its absence) comes back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace testing_support
