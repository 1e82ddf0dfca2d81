/*
 * Hands control to Main, whose result becomes the exit status.
 */
#include "cmd/main/main.hpp"

int main() { return cmd::main::Main(); }
