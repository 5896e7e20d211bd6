#pragma once
// One request from the page: a command name, its JSON payload, the application handle,
// and the one-shot responder through which it is answered exactly once.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"

struct Responder {
  // resolved == true: `json` is the answer's JSON text.
  // resolved == false: `json` is the rejection, a JSON value as text (our errors are JSON strings).
  std::function<void(bool resolved, std::string json)> answer;
};

struct Invocation {
  std::string command;
  nlohmann::json payload;
  AppHandle app;
  Responder responder;
};

namespace commands {

// Returns true for each of the application's own commands, whatever happens afterwards;
// false for any other name, in which case the request is dropped unanswered and the caller
// rejects it with "Command {} not found".
bool handle_invocation(Invocation request);

}  // namespace commands
