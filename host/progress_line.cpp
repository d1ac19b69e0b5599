// filter-host's progress line.
#include "host/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace cli {

namespace {

// A line longer than the terminal would wrap, and the carriage return would then redraw
// only its last part.
size_t Columns() {
    winsize w{};
    // Where standard error is no terminal the ioctl fails, and a width of 0 or 1 counts as unknown
    // too, so the result is at least 2 and Draw can subtract 1 from it.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return size_t(w.ws_col);
    return 80;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled)
    : start_(std::chrono::steady_clock::now()), enabled_(enabled) {
    if (!enabled_) return;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        enabled_ = false;  // the run goes on without the line
    }
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Step(const std::string& what) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = what;
    if (!stopping_) Draw();
}

void ProgressLine::Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool live = enabled_ && !stopping_;
    std::fprintf(stderr, "%s%s\n", live && drawn_ ? "\r\033[K" : "", line.c_str());
    if (live) Draw();
    std::fflush(stderr);
}

void ProgressLine::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second Stop, as when the destructor follows an explicit one, ends here and does not
        // join the thread twice.
        if (!enabled_ || stopping_) return;
        stopping_ = true;
    }
    // The lock is released before the join, because Loop needs the mutex to see stopping_ and
    // return.
    wake_.notify_all();
    thread_.join();
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void ProgressLine::Draw() {
    if (step_.empty()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char time[32];
    std::snprintf(time, sizeof time, "  %.1f s", seconds);
    std::string line = "filter-host: " + step_;
    const size_t timeLength = std::char_traits<char>::length(time);
    // With 80 columns and a time of "  12.3 s" (8 characters) the room is 71, so a longer line
    // keeps its first 24 characters, three dots and its last 44.
    const size_t room = Columns() - 1 > timeLength ? Columns() - 1 - timeLength : 0;
    // The middle goes: the step's first words and a file's own name say the most.
    const size_t head = 24, dots = 3;
    if (line.size() > room)
        line = room > head + dots
                   ? line.substr(0, head) + "..." + line.substr(line.size() - (room - head - dots))
                   : line.substr(0, room);
    std::fprintf(stderr, "\r%s%s\033[K", line.c_str(), time);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // wait_for gives up the mutex while it waits, so Step, Print and Stop can run in between;
        // stopping_ is tested again because Stop may come just as the wait times out.
        if (wake_.wait_for(lock, std::chrono::milliseconds(250)) == std::cv_status::timeout &&
            !stopping_)
            Draw();
    }
}

}  // namespace cli
