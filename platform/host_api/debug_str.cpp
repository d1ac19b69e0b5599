// Debugger message stand-in: the platform call shows a length-prefixed string.
#include <cstdio>

#include "platform/host_api/host_api.h"

void DebugStr(ConstStr255Param message) {
    if (message == nullptr) return;
    std::fwrite(message + 1, 1, message[0], stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
