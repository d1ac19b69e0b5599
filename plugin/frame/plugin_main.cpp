// The only symbol a plug-in module exports; each module links this file with its filter.
#include "plugin/frame/frame.h"

QO_PLUGIN_EXPORT void PluginMain(int16 selector, void* block, intptr_t* data, int16* result) {
    RunPluginMain(selector, block, data, result);
}
