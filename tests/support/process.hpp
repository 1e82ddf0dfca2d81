// Child processes for whole-process tests: the server started in a folder of
// its own with a configuration file, its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tests::support {

// Child runs a program with a working directory and extra environment, and
// collects its standard output and standard error on background threads.
class Child {
 public:
  // env entries are added to (or, with nullopt, removed from) the test's own.
  Child(const std::string& program, const std::string& cwd,
        const std::map<std::string, std::optional<std::string>>& env = {});
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Wait waits for the exit and returns the exit status (128+signal when
  // killed), or nullopt after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // WaitForOutput waits until standard output holds the text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void Kill(int sig);

  std::string Stdout();
  std::string Stderr();
  pid_t pid() const { return pid_; }

 private:
  void Drain(int fd, std::string* into);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

// BoardDir makes a fresh folder holding config/config.yaml with the given
// text and returns its path.
std::string BoardDir(const std::string& config_yaml);

// ConfigFor is a configuration text for a database on 127.0.0.1:port.
std::string ConfigFor(int db_port, const std::string& dbname = "board");

// Binary is the issue-board executable under test.
std::string Binary();

}  // namespace tests::support
