/*
 * Runs a program as a child process and records what it writes. The constructor forks and starts
 * two threads that run Drain, one per pipe, appending to out_ and err_ under mu_. Wait and
 * WaitForOutput both poll for the exit; a process can be reaped only once, so whichever sees it
 * stores status_, and both look there first. BoardDir, ConfigFor and Binary supply the working
 * folder, its configuration and the program path.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

extern char** environ;

namespace tests::support {

Child::Child(const std::string& program, const std::string& cwd,
             const std::map<std::string, std::optional<std::string>>& env) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of executed programs. A second Child holding a write
  // end would keep the first one's Drain from seeing the end of its output. The dup2 copies below
  // lack the flag, so they survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Overrides go in after the inherited variables: a value replaces, nullopt removes.
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> flat;
  for (const auto& [k, v] : vars) flat.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into the strings of flat, so flat must not change from here on. All of this is
  // built before the fork because the child of a threaded process should not allocate memory.
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    // _exit skips the exit handlers and buffered output copied from the parent. Status 127 is also
    // what shells report for a command they cannot find.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report the end and the Drain threads
  // would not finish.
  close(out[1]);
  close(err[1]);
  out_thread_ = std::thread(&Child::Drain, this, out[0], &out_);
  err_thread_ = std::thread(&Child::Drain, this, err[0], &err_);
}

Child::~Child() {
  if (!status_) {
    Kill(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // A thread is still joinable here when WaitForOutput saw the exit, and destroying a joinable
  // thread ends the program.
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Child::Drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // Locked only after read returns, so a quiet child does not block Stdout or Stderr.
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Output may still sit in the pipes after the exit; joining lets the readers take it to the
      // end.
      if (out_thread_.joinable()) out_thread_.join();
      if (err_thread_.joinable()) err_thread_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (out_.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    int st = 0;
    // An exit is noted but does not end the wait, since a reader may still be about to store the
    // text. If it never comes, the full timeout passes.
    if (!status_ && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::Kill(int sig) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent.
  if (!status_ && pid_ > 0) kill(pid_, sig);
}

std::string Child::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Child::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

std::string BoardDir(const std::string& config_yaml) {
  char tmpl[] = "/tmp/board-run-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  std::filesystem::create_directories(std::filesystem::path(tmpl) / "config");
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // child is started.
  std::ofstream(std::filesystem::path(tmpl) / "config" / "config.yaml") << config_yaml;
  return tmpl;
}

std::string ConfigFor(int db_port, const std::string& dbname) {
  return fmt::format(
      "app_name: board-test\ndatabase:\n  host: 127.0.0.1\n  port: {}\n  user: postgres\n"
      "  password: \"\"\n  name: {}\n",
      db_port, dbname);
}

std::string Binary() {
  if (const char* b = std::getenv("BOARD_BINARY")) return b;
  return BOARD_SOURCE_DIR "/build/issue-board";
}

}  // namespace tests::support
