// The process's four output channels: the JSON log and the plain output on
// standard output, the standard log and the plain error output on standard
// error. Every line is written whole, by one write of its own or together
// with the other lines of the thread's Batch; write failures are ignored.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>

namespace internal::logging {

// Attr is one attribute of a JSON log record. An error handed to the logger
// without a key goes under "!BADKEY" (see BadKey).
struct Attr {
  std::string_view key;
  std::string_view value;
};

inline Attr BadKey(std::string_view value) { return Attr{"!BADKEY", value}; }

// WriteLock guards the writes of one output channel. A holder writes one
// line and leaves, so a waiter spins for a few microseconds before it sleeps
// (on a futex), which spares most waits the cost of sleeping and waking.
class WriteLock {
 public:
  void lock();
  void unlock();

 private:
  void Sleep();
  std::atomic<int> state_{0};  // 0 free, 1 held, 2 held and someone may sleep
};

// WriteGate orders the writes of one output channel. A write of at most
// PIPE_BUF bytes is kept whole by the system itself (pipes, files, terminals),
// so such writes pass side by side; a longer one, which a pipe may split,
// waits until those in progress are done and holds new ones back meanwhile.
class WriteGate {
 public:
  // Write writes data whole to fd (see WriteAll) under the gate.
  long Write(int fd, std::string_view data);

  void EnterShort();
  void LeaveShort();
  void EnterLong();
  void LeaveLong();

 private:
  static constexpr int kLong = 1 << 30;
  std::atomic<int> state_{0};  // short writes in progress, plus kLong while a long one waits or runs
  WriteLock long_;             // one long write at a time
};

// GateFor is the process's WriteGate for writes to fd.
WriteGate& GateFor(int fd);

// Batch makes the calling thread keep the lines it writes through this
// package (the JSON log, the standard log, the plain output) and write them
// together, with one write, at Flush. A batch holds lines for one descriptor
// and at most PIPE_BUF bytes, so that it is still kept whole: a line for
// another descriptor, or one that would overflow it, writes the batch first;
// a longer line is written at once. The process's loop threads hold one and
// flush whenever they run out of ready work, so that a busy loop writes many
// lines at a time and an idle one holds none back. Nesting is allowed (the
// inner one does nothing); the end of the outer one flushes.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Flush writes what the calling thread keeps; nothing without a batch.
  static void Flush();

 private:
  bool outer_;
};

// Logger writes one JSON object per line: "time" (local RFC 3339 with up to
// nine fraction digits), "level", "msg", then the attributes in order. Each
// record is rendered into memory the thread keeps and written whole, with
// one write (or as part of the thread's Batch), through GateFor(fd).
class Logger {
 public:
  explicit Logger(int fd = 1) : fd_(fd) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});

  // FormatRecord renders a record without its trailing line feed.
  static std::string FormatRecord(std::string_view time, std::string_view level,
                                  std::string_view msg, std::initializer_list<Attr> attrs);

 private:
  void Write(std::string_view level, std::string_view msg, std::initializer_list<Attr> attrs);
  int fd_;
};

// StdLog writes "YYYY/MM/DD hh:mm:ss " (local time), the operands separated by
// single blanks and a line feed to standard error.
void StdLog(std::initializer_list<std::string_view> operands);

// PlainOut writes the text and a line feed to standard output.
void PlainOut(std::string_view text);

// PlainErr writes the text exactly to standard error, at once (after what
// the thread's Batch keeps). Returns the number of bytes written, or -1 with
// errno set when the write failed.
long PlainErr(std::string_view text);

// WriteAll writes the whole buffer to fd, retrying short writes. Returns the
// byte count written, or -1 on failure.
long WriteAll(int fd, std::string_view data);

}  // namespace internal::logging
