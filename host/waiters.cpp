// Starting filter-host again with passive OpenMP waiters.
#include "host/waiters.h"

#include <unistd.h>

#include <cstdlib>

namespace host {

void RestartWithPassiveWaiters(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    // The program's own file, whatever path or name it was started by; execv returns only on
    // failure.
    execv("/proc/self/exe", argv);
}

}  // namespace host
