#include "internal/logging/logging.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "internal/clock/time.hpp"
#include "internal/json/escape.hpp"

namespace internal::logging {

namespace {

// How often a waiter looks at a held lock before it sleeps; a few
// microseconds, about as long as one write of a line takes.
constexpr int kSpins = 400;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Pending is what the calling thread's Batch keeps; a thread that ends
// (or the process, on exit) without ending its batch still writes it.
struct Pending {
  int depth = 0;  // nested batches
  int fd = -1;
  std::string data;
  ~Pending() { Flush(); }
  void Flush() {
    if (data.empty()) return;
    GateFor(fd).Write(fd, data);
    data.clear();
  }
};
thread_local Pending pending;

// Emit writes a whole line to fd, or keeps it in the thread's batch.
void Emit(int fd, std::string_view line) {
  Pending& p = pending;
  if (p.depth > 0 && line.size() <= PIPE_BUF) {
    if (!p.data.empty() && (p.fd != fd || p.data.size() + line.size() > PIPE_BUF)) p.Flush();
    p.fd = fd;
    p.data.append(line);
    return;
  }
  p.Flush();
  GateFor(fd).Write(fd, line);
}

void FutexWait(std::atomic<int>& word, int seen) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<int>& word) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(',');
  json::AppendQuoted(out, key, json::Escape::kLog);
  out.push_back(':');
  json::AppendQuoted(out, value, json::Escape::kLog);
}

void AppendRecord(std::string& out, std::string_view level, std::string_view msg,
                  std::initializer_list<Attr> attrs) {
  out.append("{\"time\":\"");
  clock::AppendRFC3339(out, clock::Now());  // no character of it needs escaping
  out.push_back('"');
  AppendMember(out, "level", level);
  AppendMember(out, "msg", msg);
  for (const Attr& a : attrs) AppendMember(out, a.key, a.value);
  out.append("}\n");
}

// LineBuffer is the calling thread's memory for rendering lines; what one
// unusually long line took is given back afterwards.
std::string& LineBuffer() {
  thread_local std::string line;
  constexpr std::size_t kKeep = 16 * 1024;
  if (line.capacity() > kKeep) std::string().swap(line);
  line.clear();
  return line;
}

}  // namespace

WriteGate& GateFor(int fd) {
  // Descriptors past the table share one gate, which only makes their long
  // writes wait for each other.
  static WriteGate gates[64];
  return gates[fd >= 0 && fd < 64 ? fd : 63];
}

Batch::Batch() : outer_(pending.depth++ == 0) {}

Batch::~Batch() {
  --pending.depth;
  if (outer_) pending.Flush();
}

void Batch::Flush() { pending.Flush(); }

void WriteLock::lock() {
  int free = 0;
  if (state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  for (int i = 0; i < kSpins; ++i) {
    Pause();
    free = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  Sleep();
}

void WriteLock::Sleep() {
  // From here on the lock is taken as "held, sleepers possible", so that
  // the holder's unlock wakes the next one.
  while (state_.exchange(2, std::memory_order_acquire) != 0) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
  }
}

void WriteLock::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void WriteGate::EnterShort() {
  int s = state_.load();
  for (;;) {
    if (s & kLong) {
      FutexWait(state_, s);  // returns at once when the state moved on
      s = state_.load();
    } else if (state_.compare_exchange_weak(s, s + 1)) {
      return;
    }
  }
}

void WriteGate::LeaveShort() {
  // The last short write out lets a waiting long one in.
  if (state_.fetch_sub(1) - 1 == kLong) FutexWakeAll(state_);
}

void WriteGate::EnterLong() {
  long_.lock();
  for (int s = state_.fetch_add(kLong) + kLong; s != kLong; s = state_.load()) FutexWait(state_, s);
}

void WriteGate::LeaveLong() {
  state_.fetch_sub(kLong);
  FutexWakeAll(state_);
  long_.unlock();
}

long WriteGate::Write(int fd, std::string_view data) {
  if (data.size() <= PIPE_BUF) {
    EnterShort();
    const long n = WriteAll(fd, data);
    LeaveShort();
    return n;
  }
  EnterLong();
  const long n = WriteAll(fd, data);
  LeaveLong();
  return n;
}

long WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

std::string Logger::FormatRecord(std::string_view time, std::string_view level,
                                 std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string out;
  out.reserve(64 + msg.size());
  out.append("{\"time\":");
  json::AppendQuoted(out, time, json::Escape::kLog);
  AppendMember(out, "level", level);
  AppendMember(out, "msg", msg);
  for (const Attr& a : attrs) AppendMember(out, a.key, a.value);
  out.push_back('}');
  return out;
}

void Logger::Write(std::string_view level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  std::string& line = LineBuffer();
  AppendRecord(line, level, msg, attrs);
  Emit(fd_, line);
}

void Logger::Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  Write("INFO", msg, attrs);
}

void Logger::Warn(std::string_view msg, std::initializer_list<Attr> attrs) {
  Write("WARN", msg, attrs);
}

void Logger::Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  Write("ERROR", msg, attrs);
}

void StdLog(std::initializer_list<std::string_view> operands) {
  std::string& line = LineBuffer();
  clock::AppendLogPrefix(line, clock::Now());
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) line.push_back(' ');
    line.append(op);
    first = false;
  }
  line.push_back('\n');
  Emit(2, line);
}

void PlainOut(std::string_view text) {
  std::string& line = LineBuffer();
  line.append(text);
  line.push_back('\n');
  Emit(1, line);
}

long PlainErr(std::string_view text) {
  pending.Flush();
  return WriteAll(2, text);
}

}  // namespace internal::logging
