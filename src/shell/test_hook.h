#pragma once
// For tests and the start-up benchmark only: SOLVANE_TEST_SCRIPT names a file whose text runs in
// the page, as the body of an async function, once the page has loaded. Its result is printed to
// standard output as one line of JSON and the application closes; a failure goes to standard
// error with exit status 1. A page loaded again (a reload) runs the script again; the run on the
// page that went away is forgotten.

#include <filesystem>

#include "shell/shell.h"

namespace test_hook {

shell::Plugin plugin(std::filesystem::path script);

}  // namespace test_hook
