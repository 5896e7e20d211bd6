/*
 * Checks that commands::dispatch answers every long or quick command exactly once through the
 * responder it was given. Long entries supply a prepare_job that returns a commands::Job, which a
 * runtime::Runtime runs on its threads. Each test builds a one-entry table and dispatches inside a
 * scope that holds the runtime, then reads Answers only after that scope ends. Cases cover values,
 * failures, exceptions, threads that cannot start, progress events and a responder that throws.
 * Expected answers are compared as text, so they pin down the exact reject wording.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "answers.h"
#include "commands/dispatch.h"
#include "commands/progress.h"
#include "core/json.h"

using nlohmann::json;
using nlohmann::ordered_json;
using testing_support::Answer;
using testing_support::Answers;

namespace {

// Lets jobs wait until `count` of them run at the same time; false if that never happens.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  // Blocks for up to 60 seconds until `count` callers have arrived. With 24 jobs, each one waits
  // for the other 23, so a dispatcher that ran them one after another, or on fewer threads, would
  // time out and return false.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    // The caller that brings the total up to count_ wakes every waiter; the earlier callers stay
    // blocked in wait_for.
    if (++arrived_ >= count_) all_here_.notify_all();
    // wait_for checks the predicate before it sleeps, so the last caller returns true at once.
    return all_here_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  int count_;
  int arrived_ = 0;
};

// A long command whose job is `job`; the payload key "id" names the request.
commands::CommandEntry long_entry(std::string_view name, std::function<Result<ordered_json>(std::string id)> job,
                                  std::string_view join_error = "export worker join error: {}") {
  return {.name = name,
          .keys = {"id"},
          .prepare_job = [job](const Invocation& request) -> Result<commands::Job> {
            // at() throws if the payload has no "id", and get<std::string>() requires a string
            // value.
            std::string id = request.payload.at("id").get<std::string>();
            // The id is captured by value, so the job does not read the request after prepare_job
            // returns.
            return commands::Job([job, id] { return job(id); });
          },
          .join_error = join_error};
}

// answer.json is already serialized JSON, so a string result shows up in quotes, as in resolve
// "/out/a b.mp3".
std::string text_of(const Answer& answer) { return (answer.resolved ? "resolve " : "reject ") + answer.json; }

TEST(LongCommand, ManyAtOnceAllRunTogetherAndEachGetsItsOwnAnswer) {
  for (int count : {2, 24}) {
    SCOPED_TRACE(count);
    Rendezvous all_running(count);
    // The job captures all_running by reference; it stays valid because every job has ended when
    // the inner scope closes.
    std::vector<commands::CommandEntry> table = {long_entry("slow_export", [&](std::string id) -> Result<ordered_json> {
      if (!all_running.arrive_and_wait()) return fail("the jobs did not run at the same time");
      return ordered_json("/out/" + id + ".mp4");
    })};
    Answers answers;
    {
      runtime::Runtime runtime;
      for (int i = 0; i < count; ++i) {
        json payload = {{"id", std::to_string(i)}};
        // Responder i is paired with payload id i. This lets the checks below link each answer to
        // its own request.
        EXPECT_TRUE(commands::dispatch(Invocation{"slow_export", payload, {}, answers.responder(i)}, table, runtime));
      }
    }
    std::vector<Answer> got = answers.all();
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    std::vector<bool> seen(count, false);
    for (const Answer& answer : got) {
      // For example, request 3 must be answered with resolve "/out/3.mp4", so no answer can reach
      // another request's responder.
      EXPECT_EQ(text_of(answer), "resolve \"/out/" + std::to_string(answer.request) + ".mp4\"");
      // The size check, together with this check, means that every request got one answer and none
      // got two.
      EXPECT_FALSE(seen[answer.request]);
      seen[answer.request] = true;
    }
  }
}

TEST(LongCommand, EveryEndingAnswersExactlyOnce) {
  struct Case {
    std::string_view name;
    std::function<Result<ordered_json>(std::string)> job;
    std::string_view join_error;
    std::string_view answer;
  };
  // ordered_json keeps pct ahead of n, and 2.0 is serialized with its decimal point. A thrown
  // std::exception puts its escaped what() after "panicked with message"; a thrown int leaves the
  // message out. Each format string's {} receives the task text.
  const Case cases[] = {
      {"export_mp3", [](std::string) -> Result<ordered_json> { return ordered_json("/out/a b.mp3"); },
       "export worker join error: {}", R"(resolve "/out/a b.mp3")"},
      {"probe", [](std::string) -> Result<ordered_json> { return ordered_json{{"pct", 2.0}, {"n", nullptr}}; },
       "export worker join error: {}", R"(resolve {"pct":2.0,"n":null})"},
      {"export_mp3", [](std::string) -> Result<ordered_json> { return fail("FFmpeg falló al exportar:\ncódigo 1"); },
       "export worker join error: {}", R"(reject "FFmpeg falló al exportar:\ncódigo 1")"},
      {"export_mp3", [](std::string) -> Result<ordered_json> { throw std::runtime_error("boom \"now\""); },
       "export worker join error: {}",
       R"(reject "export worker join error: task 1 (export_mp3) panicked with message \"boom \\\"now\\\"\"")"},
      {"run_system_setup", [](std::string) -> Result<ordered_json> { throw 42; }, "worker error: {}",
       R"(reject "worker error: task 1 (run_system_setup) panicked")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // One entry per case: only the job and its join_error format change from case to case.
    std::vector<commands::CommandEntry> table = {long_entry(c.name, c.job, c.join_error)};
    Answers answers;
    {
      runtime::Runtime runtime;
      EXPECT_TRUE(commands::dispatch(Invocation{std::string(c.name), {{"id", "1"}}, {}, answers.responder(0)}, table,
                                     runtime));
    }
    std::vector<Answer> got = answers.all();  // every thread has ended: nothing more can come
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]), c.answer);
  }
}

TEST(LongCommand, FailuresOnTheTaskAnswerOnceAndRunNoJob) {
  std::atomic<int> jobs_run = 0;
  // counted_job is reached only after a lookup that always throws, so jobs_run stays at zero.
  auto counted_job = [&]() -> Result<commands::Job> {
    return commands::Job([&]() -> Result<ordered_json> {
      ++jobs_run;
      return ordered_json(nullptr);
    });
  };
  struct Case {
    std::function<Result<commands::Job>(const Invocation&)> prepare;
    std::string_view answer;
  };
  // A failed prepare returns its message unchanged. An exception thrown in prepare becomes a
  // panic, and a default-constructed Job is reported as having no job to run. The entry sets no
  // join_error, yet the expected text uses the export worker join error wording.
  const Case cases[] = {
      {[](const Invocation&) -> Result<commands::Job> { return fail("No se encontró el archivo de entrada: /x"); },
       R"(reject "No se encontró el archivo de entrada: /x")"},
      {[&](const Invocation& r) -> Result<commands::Job> {
         // The payload is an empty object, so at() throws json out_of_range error 403.
         r.payload.at("missing");
         return counted_job();
       },
       R"(reject "export worker join error: task 1 (export_mp3) panicked with message \"[json.exception.out_of_range.403] key 'missing' not found\"")"},
      {[](const Invocation&) -> Result<commands::Job> { return commands::Job(); },
       R"(reject "export worker join error: task 1 (export_mp3) had no job to run")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<commands::CommandEntry> table = {{.name = "export_mp3", .prepare_job = c.prepare}};
    Answers answers;
    {
      runtime::Runtime runtime;
      EXPECT_TRUE(commands::dispatch(Invocation{"export_mp3", json::object(), {}, answers.responder(0)}, table, runtime));
    }
    std::vector<Answer> got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]), c.answer);
  }
  // Checked once after all cases: no failure before the job may let a job run.
  EXPECT_EQ(jobs_run, 0);
}

runtime::ThreadStarter refusing_starter() {
  // Fails every thread start with a fixed error, standing in for a system that cannot create more
  // threads.
  return [](std::function<void()>) -> Result<void> { return fail("Resource temporarily unavailable (os error 11)"); };
}

TEST(LongCommand, AThreadThatCannotBeCreatedIsAnsweredAsAJoinError) {
  struct Case {
    bool task_thread_fails;
    std::string_view join_error;
    std::string_view answer;
  };
  const Case cases[] = {
      {true, "export worker join error: {}",
       R"x(reject "export worker join error: task 1 (export_mp3) could not start: Resource temporarily unavailable (os error 11)")x"},
      {false, "export worker join error: {}",
       R"x(reject "export worker join error: task 1 (export_mp3) could not start its job: Resource temporarily unavailable (os error 11)")x"},
      {true, "worker error: {}",
       R"x(reject "worker error: task 1 (export_mp3) could not start: Resource temporarily unavailable (os error 11)")x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::atomic<bool> job_ran = false;
    std::vector<commands::CommandEntry> table = {long_entry(
        "export_mp3",
        [&](std::string) -> Result<ordered_json> {
          job_ran = true;
          return ordered_json("/out.mp3");
        },
        c.join_error)};
    runtime::RuntimeOptions options;
    (c.task_thread_fails ? options.tasks : options.blocking).start_thread = refusing_starter();
    Answers answers;
    {
      runtime::Runtime runtime(options);
      EXPECT_TRUE(commands::dispatch(Invocation{"export_mp3", {{"id", "1"}}, {}, answers.responder(0)}, table, runtime));
    }
    std::vector<Answer> got = answers.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0]), c.answer);
    // Whichever thread cannot start, the job body never runs, yet exactly one reject still
    // arrives.
    EXPECT_FALSE(job_ran);
  }
}

TEST(LongCommand, JobsReportProgressThroughTheHandleOfTheirRequest) {
  std::vector<commands::CommandEntry> table = {
      {.name = "export_mp3", .prepare_job = [](const Invocation& request) -> Result<commands::Job> {
         // The job captures request.app by value, so it can emit progress after the request itself
         // is gone.
         return commands::Job([app = request.app]() -> Result<ordered_json> {
           emit_export_progress(app, 2, "Preparando MP3");
           emit_export_progress(app, 100, "Listo");
           return ordered_json("/out.mp3");
         });
       }}};
  std::mutex mutex;
  std::vector<std::string> events;
  AppHandle app;
  // emit is called from the job's thread, so the vector is guarded by a mutex. The integer pct 2
  // is expected back as 2.0.
  app.emit = [&](std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  };
  Answers answers;
  {
    runtime::Runtime runtime;
    commands::dispatch(Invocation{"export_mp3", json::object(), app, answers.responder(0)}, table, runtime);
  }
  EXPECT_EQ(events, (std::vector<std::string>{R"(export-progress {"pct":2.0,"label":"Preparando MP3"})",
                                              R"(export-progress {"pct":100.0,"label":"Listo"})"}));
  ASSERT_EQ(answers.all().size(), 1u);
}

TEST(QuickCommand, AnExceptionInTheBodyIsAnsweredNotThrown) {
  std::vector<commands::CommandEntry> table = {
      {.name = "probe", .run_quick = [](const Invocation&) -> Result<ordered_json> { throw std::runtime_error("bad"); }}};
  Answers answers;
  runtime::Runtime runtime;
  // The runtime is still alive when the answers are read, so the quick command's reject must be
  // delivered before dispatch returns.
  EXPECT_TRUE(commands::dispatch(Invocation{"probe", json::object(), {}, answers.responder(0)}, table, runtime));
  std::vector<Answer> got = answers.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(got[0]), R"(reject "command probe panicked with message \"bad\"")");
}

TEST(Responder, AShellThatFailsToDeliverIsNotAnsweredTwice) {
  std::atomic<int> deliveries = 0;
  // Counts each attempt, then throws as if the page were gone.
  Responder throwing{[&](bool, std::string) {
    ++deliveries;
    throw std::runtime_error("page gone");
  }};
  std::vector<commands::CommandEntry> table = {
      long_entry("export_mp3", [](std::string) -> Result<ordered_json> { return ordered_json("/out.mp3"); })};
  {
    runtime::Runtime runtime;
    EXPECT_TRUE(commands::dispatch(Invocation{"export_mp3", {{"id", "1"}}, {}, throwing}, table, runtime));
  }
  // One delivery only: the throw from the responder must not lead to a second answer, such as a
  // reject.
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
