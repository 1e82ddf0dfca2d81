// TCP sockets on the loopback interface (127.0.0.1) for tests.
#pragma once

#include <chrono>

namespace tests::support {

// Listening is a socket that listens on 127.0.0.1, and its port.
struct Listening {
  int fd = -1;  // -1 when it could not be opened
  int port = 0;
};

// Listen opens a socket listening on 127.0.0.1 at a port the kernel picks,
// with the given backlog and the flags of socket(2) (such as
// SOCK_NONBLOCK). The caller closes it.
Listening Listen(int backlog = 16, int flags = 0);

// Connect opens a TCP connection to 127.0.0.1:port, with a receive buffer
// of rcvbuf bytes when it is above 0; -1 when it cannot.
int Connect(int port, int rcvbuf = 0);

// AwaitListening connects to 127.0.0.1:port every 10 ms until a connection
// is accepted (then closes it, having sent nothing) or within passes; true
// once one was. A server writes its start record before it listens.
bool AwaitListening(int port, std::chrono::milliseconds within);

}  // namespace tests::support
