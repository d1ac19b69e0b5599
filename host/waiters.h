// How the OpenMP runtime's idle threads wait, for a program that runs the plug-ins.
#pragma once

namespace host {

// The runtime reads its waiting policy once, when it is loaded, before main. Left unset, idle
// team members spin after every parallel region, taking the cores of a busy machine from the
// threads that have work. When OMP_WAIT_POLICY is unset, this sets it to PASSIVE and starts the
// program again with the same arguments, so that the runtime loads with it; it returns only
// when the policy was already set or the program cannot be started again (the run then goes on
// with the runtime's default).
void RestartWithPassiveWaiters(char** argv);

}  // namespace host
