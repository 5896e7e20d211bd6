#pragma once
// The recorder moved to the shared test support, for the tests of every subsystem.
#include "support/progress_recorder.h"
