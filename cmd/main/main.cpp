#include "cmd/main/main.hpp"

namespace cmd::main {

int Main() { return 0; }

}  // namespace cmd::main
