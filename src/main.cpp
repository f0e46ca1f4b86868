/*
 * Hands the arguments to main_entry and returns its exit status.
 */
#include "app/main_entry.h"

int main(int argc, char** argv) { return kelvane::main_entry(argc, argv); }
