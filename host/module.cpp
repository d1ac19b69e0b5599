// Loading a plug-in module and finding its entry point.
#include <dlfcn.h>

#include "host/host.h"

namespace host {

PluginModule::PluginModule(const std::string& path) {
    // Local binding keeps each module's process-wide variables its own.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw HostError("cannot load plug-in module " + path + ": " +
                        (why ? why : "unknown error"));
    }
    entry_ = reinterpret_cast<PluginEntryProc>(dlsym(handle_, "PluginMain"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError("plug-in module " + path + " has no PluginMain entry point");
    }
}

// The module stays mapped until the process ends: threads its runtime started (an OpenMP
// team waiting for work) may outlive the last call, and unmapping their code under them
// crashes the process on its way out.
PluginModule::~PluginModule() = default;

}  // namespace host
