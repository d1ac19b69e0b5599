// filter-host's line on a terminal that says what the run is doing and for how long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace cli {

// Shown on standard error only when enabled; a thread redraws it a few times a second so
// that the time runs on through a step that takes minutes. Anything else written to
// standard error must come after Stop (or the destructor), which clears the line.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The step under way, drawn at once.
    void Step(const std::string& what);
    // A line of its own on standard error, above the progress line, which is drawn again
    // below it; after Stop, or when not enabled, just the line.
    void Print(const std::string& line);
    // Clears the line and ends the thread; nothing is drawn afterwards.
    void Stop();

private:
    void Draw();  // with mutex_ held
    void Loop();

    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string step_;
    bool enabled_ = false, stopping_ = false, drawn_ = false;
    std::thread thread_;
};

}  // namespace cli
