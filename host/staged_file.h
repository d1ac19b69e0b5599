// How staged files behave around the process that writes them: signals, old temporaries and
// the targets they replace.
#pragma once

#include <string>

namespace host {

// From now on SIGINT, SIGTERM and SIGHUP (each unless the process was started with it
// ignored) remove every temporary being written, give a target that a CommitTogether in
// progress already replaced its old file back, and then end the process by the signal.
void RemoveTemporariesOnSignals();

// The file that writing to path replaces: path itself, or where its symbolic links lead.
// Throws ImageFileError, before any work is done, for a target that could not be replaced
// as a copy would refuse it: a folder, a file the user may not write, a link to nothing.
std::string ReplaceableTarget(const std::string& path);

}  // namespace host
