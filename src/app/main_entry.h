// The program's entry point, called by main().
#pragma once

namespace kelvane {

// Runs kelvane with the process's arguments; returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace kelvane
