#pragma once
// How long a test waits for something that a busy machine does slowly (a program starting, an
// encode writing its first bytes) before it takes it for never coming. Generous: ctest runs the
// tests beside other work, with every core busy several times over, and a wait that ends early
// fails a test that would have passed; one that comes is not waited for any longer.

#include <chrono>

namespace testing_support {

inline constexpr std::chrono::minutes patient_limit{4};

}  // namespace testing_support
