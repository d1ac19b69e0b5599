// What the host benchmarks share: a big generated 16-bit RGB TIFF, and a program run as a
// child process with its wall time, processor time and peak memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/image_io.h"

extern char** environ;

namespace bench {

// w x h pixels of 16-bit RGB noise.
inline void WriteNoiseTiff(const std::string& path, int w, int h) {
    host::RasterImage r;
    r.width = w;
    r.height = h;
    r.channels = 3;
    r.bits = 16;
    r.samples.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < r.samples.size(); ++i)
        r.samples[i] = float((i * 2654435761u >> 7) % 65536);
    host::WriteImage(path, r);
}

struct ChildRun {
    double seconds = 0;     // wall time from start to exit
    double cpuSeconds = 0;  // user and system time of all its threads
    long maxKiB = 0;        // peak resident memory
    bool ok = false;        // exited with status 0
};

// Runs args[0] with the arguments args and the environment env ("NAME=value" entries), its
// standard output sent to /dev/null, and waits for it.
inline ChildRun RunChild(const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    const auto pointers = [](const std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ChildRun c;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage use{};
        if (wait4(pid, &status, 0, &use) == pid) {
            const auto seconds = [](const timeval& t) {
                return double(t.tv_sec) + 1e-6 * double(t.tv_usec);
            };
            c.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            c.cpuSeconds = seconds(use.ru_utime) + seconds(use.ru_stime);
            c.maxKiB = use.ru_maxrss;
            c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&files);
    return c;
}

// This process's environment.
inline std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    return env;
}

}  // namespace bench
