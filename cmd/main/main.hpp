// The process's start-up routine.
#pragma once

#include <string>

namespace cmd::main {

// Main runs the start-up sequence and serves until serving fails; it returns
// only through exit().
int Main();

}  // namespace cmd::main
