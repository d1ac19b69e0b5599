// filter-host as a user starts it, with the OpenMP runtime's waiters left at their default,
// against the same runs with OMP_WAIT_POLICY=PASSIVE (idle threads sleep), on a 6000 x 4000
// 16-bit RGB TIFF, for both plug-ins at their defaults. The two settings alternate run by run,
// so that a change in the machine's load touches both; each figure is the median of its runs.
// Wall time and the processor time of the whole program (every thread, user and system) are
// reported: a thread that spins while it waits costs processor time and, on a busy machine,
// the cores that the working threads need.
//
// QO_BENCH_SIZE=WxH picks another size, QO_BENCH_RUNS another number of runs per setting.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "bench/host/programs.h"

namespace {

// This process's environment without any setting of the runtime's waiters; `policy`, when
// given, is added as OMP_WAIT_POLICY.
std::vector<std::string> WaitersEnvironment(const char* policy) {
    std::vector<std::string> env;
    for (const std::string& v : bench::Environment()) {
        const bool waiters = v.rfind("OMP_WAIT_POLICY=", 0) == 0 ||
                             v.rfind("GOMP_SPINCOUNT=", 0) == 0 ||
                             v.rfind("KMP_BLOCKTIME=", 0) == 0;
        if (!waiters) env.push_back(v);
    }
    if (policy) env.push_back(std::string("OMP_WAIT_POLICY=") + policy);
    return env;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Figures {
    std::vector<double> wall, cpu;
};

}  // namespace

int main() {
    int w = 6000, h = 4000;
    if (const char* s = std::getenv("QO_BENCH_SIZE"))
        if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 16 || h < 16) w = 6000, h = 4000;
    int runs = 5;
    if (const char* s = std::getenv("QO_BENCH_RUNS")) runs = std::max(1, std::atoi(s));
    const std::string base = "/tmp/qo_wait_policy_bench_" + std::to_string(getpid());
    const std::string input = base + "_in.tif", out = base + "_out.tif", mask = base + "_mask.tif";
    bench::WriteNoiseTiff(input, w, h);
    struct Plugin {
        const char* name;
        std::vector<std::string> args;
    };
    const Plugin plugins[] = {
        {"tonal mask", {QO_FILTER_HOST, QO_TONAL_MODULE, input, out, "--channel-out", "4", mask}},
        {"equalizer", {QO_FILTER_HOST, QO_EQUALIZER_MODULE, input, out}},
    };
    const std::vector<std::string> unset = WaitersEnvironment(nullptr),
                                   passive = WaitersEnvironment("PASSIVE");
    std::printf("%d x %d 16-bit RGB TIFF, median of %d runs per setting, alternating\n", w, h,
                runs);
    bool failed = false;
    for (const Plugin& p : plugins) {
        Figures byDefault, byPassive;
        for (int i = 0; i < runs && !failed; ++i) {
            // Which setting goes first alternates too.
            for (int j = 0; j < 2 && !failed; ++j) {
                const bool passiveRun = (i + j) % 2 == 1;
                const bench::ChildRun c = bench::RunChild(p.args, passiveRun ? passive : unset);
                if (!c.ok) {
                    std::fprintf(stderr, "filter-host failed on the %s\n", p.name);
                    failed = true;
                }
                Figures& f = passiveRun ? byPassive : byDefault;
                f.wall.push_back(c.seconds);
                f.cpu.push_back(c.cpuSeconds);
            }
        }
        if (failed) break;
        const double dw = Median(byDefault.wall), pw = Median(byPassive.wall);
        const double dc = Median(byDefault.cpu), pc = Median(byPassive.cpu);
        std::printf(
            "%s: no setting %.0f ms wall, %.0f ms processor; PASSIVE %.0f ms wall, "
            "%.0f ms processor\n",
            p.name, dw * 1e3, dc * 1e3, pw * 1e3, pc * 1e3);
        const std::string label = std::string(p.name) + ", no setting / PASSIVE, ";
        bench::PrintRatio((label + "wall").c_str(), dw / pw, bench::Better::Lower, 1.15);
        bench::PrintRatio((label + "processor").c_str(), dc / pc, bench::Better::Lower, 1.3);
    }
    for (const std::string& f : {input, out, mask}) std::remove(f.c_str());
    return failed ? 1 : 0;
}
