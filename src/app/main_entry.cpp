#include "app/main_entry.h"

namespace kelvane {

// Replaced by the real start-up as the core lands.
int main_entry(int, char**) { return 0; }

}  // namespace kelvane
