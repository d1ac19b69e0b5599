// What both filters do with a 32-bit document holding samples that are not finite numbers,
// through the stand-in host. A test of each module calls it with that module's entry.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/host.h"

// Every non-finite sample in the filter rectangle ends the Start with errReportString, naming
// the first one in plane order and then row order by its place in the document, and nothing
// is committed; one outside the rectangle is never read, and the run goes on. 512 x 256
// pixels, so that the float conversion runs on a team of threads.
inline void ExpectNonFiniteSamplesRefused(PluginEntryProc entry) {
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    struct Sample {
        int plane, x, y;
        float value;
    };
    const VRect whole{0, 0, 256, 512}, right{0, 256, 256, 512};
    const struct {
        const char* name;
        std::vector<Sample> samples;
        VRect rect;
        const char* message;  // nullptr: the run succeeds
    } cases[] = {
        {"NaN",
         {{0, 300, 17, nan}},
         whole,
         "plane 0 holds a sample that is not a finite number "
         "at x 300, y 17; the filter cannot run on it"},
        {"+inf",
         {{1, 5, 200, inf}},
         whole,
         "plane 1 holds a sample that is not a finite number "
         "at x 5, y 200"},
        {"-inf",
         {{2, 511, 255, -inf}},
         whole,
         "plane 2 holds a sample that is not a finite "
         "number at x 511, y 255"},
        {"all three",
         {{2, 3, 4, -inf}, {1, 400, 100, inf}, {1, 40, 101, nan}},
         whole,
         "plane 1 holds a sample that is not a finite number at x 400, y 100"},
        {"in a filter rectangle",
         {{0, 300, 17, nan}},
         right,
         "plane 0 holds a sample that is "
         "not a finite number at x 300, y 17"},
        {"outside the filter rectangle", {{0, 100, 17, nan}, {2, 255, 0, inf}}, right, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::Document doc =
            host::Document::Make(512, 256, 32, 3, true, 1, [](int plane, int x, int y) {
                return 0.1f + 0.8f * float((x * 5 + y * 3 + plane * 7) % 19) / 18.0f;
            });
        for (const Sample& s : c.samples) doc.Set(s.plane, s.x, s.y, s.value);
        host::Host h(doc);
        h.SetFilterRect(c.rect);
        const host::RunResult run = h.Run(entry);
        if (c.message == nullptr) {
            EXPECT_EQ(run.result, 0) << run.errorString;
            EXPECT_TRUE(run.committed);
            continue;
        }
        EXPECT_EQ(run.result, errReportString);
        EXPECT_EQ(run.errorString.rfind(c.message, 0), 0u) << run.errorString;
        EXPECT_FALSE(run.committed);
        for (size_t p = 0; p < doc.planes.size(); ++p)
            for (size_t i = 0; i < doc.planes[p].size(); ++i) {
                const float was = doc.planes[p][i], is = h.document().planes[p][i];
                // NaN compares unequal to itself.
                ASSERT_TRUE(is == was || (is != is && was != was)) << "plane " << p << " at " << i;
            }
    }
}
