/*
 * Runs the host program as a child process and exchanges newline-delimited JSON with it over two
 * pipes. Output collects in one buffer, is cut into lines, parsed, and then filtered by a caller's
 * predicate; calls and control messages are a send followed by such a filtered wait. Lines passed
 * over are kept aside, and only `take` looks at them again. Closing the child's stdin asks it to
 * end, after which it must be reaped, by `finish` or else by the destructor.
 */
#include "tests/support/headless_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace testing_support {

HeadlessApp::HeadlessApp(std::vector<std::string> flags, std::vector<std::string> launcher) {
  // The environment variable names the binary. The fallback is a relative path, so it depends on
  // the working directory of the test run.
  const char* exe = std::getenv("HYBRID_APP");
  std::string path = exe ? exe : "build/bin/hybrid-app";
  bool hasSandbox = false;
  // Only the exact argument "--sandbox" counts. When the caller passes it, no directory is created
  // and sandbox() stays empty.
  for (const auto& f : flags) hasSandbox = hasSandbox || f == "--sandbox";
  if (!hasSandbox) {
    ownSandbox_ = std::make_unique<TempDir>();
    sandbox_ = ownSandbox_->path();
    flags.push_back("--sandbox");
    flags.push_back(sandbox_);
  }
  std::vector<std::string> args = launcher;
  args.push_back(path);
  args.push_back("--headless");
  args.insert(args.end(), flags.begin(), flags.end());
  // These pointers lead into the strings of `args`, so `args` must not change from here until the
  // spawn. The null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends; the two dup2 actions give it
  // just its stdin and stdout. If it held the write end of its own stdin, it would never see end
  // of input.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  int spawned = launcher.empty()
                    ? posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ)
                    : posix_spawnp(&pid_, launcher.front().c_str(), &actions, nullptr, argv.data(), environ);
  // With pid -1, `finish` and the destructor skip waiting for a process that never started.
  if (spawned != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. Otherwise reads from `out_` would not report end of output
  // after the child exits.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  // Writing to a child that has exited then fails with an error, which the write loops handle,
  // instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
}

HeadlessApp::~HeadlessApp() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) {
    int status = 0;
    // Give it a moment to finish on its own, then stop it.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // 200 rounds of 10 ms give the child about two seconds.
      usleep(10000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

void HeadlessApp::sendRaw(const std::string& line) {
  std::string data = line + "\n";
  size_t off = 0;
  while (off < data.size()) {
    // A pipe may take only part of the data, so the loop goes on from where the last write
    // stopped.
    ssize_t n = write(in_, data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

bool HeadlessApp::writeRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void HeadlessApp::send(const ScriptObject& message) { sendRaw(message.dump()); }

std::optional<std::string> HeadlessApp::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is checked before the clock, so a line that has already arrived is returned even
    // with a timeout of zero.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout and a poll error look alike to the caller. Part of a line read so far stays in
    // `buffer_` for the next call.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<ScriptObject> HeadlessApp::next(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  auto json = ScriptObject::parse(*line, nullptr, false);
  // Output that is not JSON is wrapped rather than dropped, so the test can see the offending
  // text.
  if (json.is_discarded()) return ScriptObject{{"unparsable", *line}};
  return json;
}

std::optional<ScriptObject> HeadlessApp::waitFor(const std::function<bool(const ScriptObject&)>& match,
                                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The timeout covers the whole search: with 10 s given and 4 s spent on other lines, the next
    // read gets 6 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = next(left);
    if (!line) return std::nullopt;
    if (match(*line)) return line;
    skipped.push_back(*line);
  }
}

std::optional<ScriptObject> HeadlessApp::take(const std::function<bool(const ScriptObject&)>& match,
                                              std::chrono::milliseconds timeout) {
  for (auto it = skipped.begin(); it != skipped.end(); ++it) {
    if (match(*it)) {
      // Copied first, because erasing the element invalidates the iterator.
      auto found = *it;
      skipped.erase(it);
      return found;
    }
  }
  return waitFor(match, timeout);
}

ScriptObject HeadlessApp::call(const ScriptObject& id, const std::string& plugin, const std::string& method,
                               const ScriptObject& options) {
  send(ScriptObject{{"id", id}, {"plugin", plugin}, {"method", method}, {"options", options}});
  auto answer = waitFor([&](const ScriptObject& m) {
    // The id alone is not enough: a message that carries the same id but neither result key is
    // skipped.
    return m.contains("id") && m["id"] == id && (m.contains("resolve") || m.contains("reject"));
  });
  return answer.value_or(ScriptObject{{"timeout", true}});
}

ScriptObject HeadlessApp::control(ScriptObject message) {
  // Numbered ids tell the replies apart, and they replace any id already in the message.
  std::string id = "control-" + std::to_string(nextControlId_++);
  message["id"] = id;
  send(message);
  auto reply = waitFor([&](const ScriptObject& m) { return m.contains("control") && m.value("id", "") == id; });
  return reply.value_or(ScriptObject{{"timeout", true}});
}

void HeadlessApp::closeOutput() {
  if (out_ >= 0) close(out_);
  // Marked as closed so that the destructor does not close the same descriptor number again.
  out_ = -1;
}

int HeadlessApp::finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  // The initial -1 does not count as a normal exit, so a child that never started also yields -1.
  // The wait itself has no time limit.
  int status = -1;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace testing_support
