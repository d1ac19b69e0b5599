// The five-band equalizer and the frequency-equalizer filter end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "host/host.h"
#include "host/image_io.h"
#include "image/image.h"
#include "plugin/frame/frame.h"
#include "plugin/frequency_equalizer/equalizer.h"
#include "plugin/frequency_equalizer/parameters.h"
#include "tests/plugin/non_finite_samples.h"
#include "tests/plugin/raw_record.h"
#include "tests/plugin/resident_memory.h"

namespace {

class LiveBlocks : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(qo::n, 0) << "pixel blocks left alive"; }
};

struct Bands {
    float A[5] = {1, 1, 1, 1, 1};
    float R[5] = {3, 3, 3, 3, 3};
    float T[5] = {1.0f, 0.039215688f, 0.039215688f, 0.039215688f, 0.039215688f};
    bool E[5] = {false, true, true, true, true};
    float f = 1.0f;
};

// A plane with texture at every scale: a slow ramp, mid-frequency waves and pixel noise.
void FillTexture(QoImage& img, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int p = 0; p < img.numPlanes; ++p)
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.planes[p][y * (img.step / 4) + x] =
                    0.3f + 0.4f * float(x) / float(img.width) +
                    0.1f * std::sin(0.7f * x + p) * std::cos(0.4f * y) + noise(rng);
}

float At(const QoImage& img, int p, int x, int y) { return img.planes[p][y * (img.step / 4) + x]; }

void Equalize(QoImage& plane, Bands b) { EqualizeIT(plane, plane, b.A, b.R, b.T, b.E, 5, b.f); }

// Analysis and rebuild use the same resampling, so unit amounts give the input back up to
// the rounding of one subtraction and one addition per level (a few ulp of values near 1).
constexpr float kRoundTrip = 2e-6f;

TEST_F(LiveBlocks, UnitAmountsGiveTheInputBack) {
    for (IppiSize size :
         {IppiSize{37, 23}, IppiSize{17, 17}, IppiSize{1, 1}, IppiSize{2, 9}, IppiSize{64, 5}}) {
        for (bool edge : {false, true}) {
            QoImage img(size, 1), original(size, 1);
            FillTexture(img, 7);
            original = img;
            Bands b;
            for (bool& e : b.E) e = edge;
            Equalize(img, b);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_NEAR(At(img, 0, x, y), At(original, 0, x, y), kRoundTrip)
                        << size.width << "x" << size.height << " edge " << edge << " at " << x
                        << "," << y;
        }
    }
}

TEST_F(LiveBlocks, ZeroAmountsLeaveTheScaledLowPass) {
    const IppiSize size{41, 29};
    QoImage a(size, 1), b(size, 1), c(size, 1);
    FillTexture(a, 3);
    b = a;
    c = a;
    Bands low;
    for (float& v : low.A) v = 0.0f;
    Equalize(a, low);
    low.f = 2.0f;
    Equalize(b, low);
    low.f = 0.0f;
    Equalize(c, low);
    double variation = 0.0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // The output is the residual resampled up, linear in the factor, and nothing at 0.
            ASSERT_NEAR(At(b, 0, x, y), 2.0f * At(a, 0, x, y), 1e-5f);
            ASSERT_EQ(At(c, 0, x, y), 0.0f);
            if (x > 0) variation += std::fabs(At(a, 0, x, y) - At(a, 0, x - 1, y));
        }
    // A fifth-level low pass of a 41-pixel row keeps the ramp and little of the waves or noise.
    EXPECT_LT(variation / (size.height * (size.width - 1)), 0.02);
}

TEST_F(LiveBlocks, AConstantPlaneKeepsOnlyItsResidual) {
    const IppiSize size{19, 11};
    QoImage img(size, 1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) img.planes[0][y * (img.step / 4) + x] = 0.625f;
    Bands b;
    b.f = 0.0f;  // the details of a constant are zero, so only the residual could remain
    Equalize(img, b);
    // Smoothing a constant gives it back only up to the rounding of the normalised weights
    // (a few ulp per level and band), so the details are not exactly zero.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) ASSERT_NEAR(At(img, 0, x, y), 0.0f, 1e-5f);
}

// The filter's own defaults, through its parameter table.
ZelFrequencyEqualizerGuiParams DefaultGui() {
    FrequencyEqualizerParameters p{};
    WriteDefaults(ThisFilter(), reinterpret_cast<char*>(&p));
    return GuiParams(p);
}

// With the other bands at unit amounts the coarser levels rebuild to what they were, so a
// band-1 amount a gives B0 + (a - 1)(B0 - Up(Down(Smooth(B0)))) with that band's own radius,
// and in the per-plane mode each plane gets this from its own values alone.
TEST_F(LiveBlocks, AFinestBandAmountScalesItsOwnDetailInEachPlane) {
    const IppiSize size{23, 15};
    QoImage img(size, 3), before(size, 3);
    FillTexture(img, 13);
    before = img;
    ZelFrequencyEqualizerGuiParams gui = DefaultGui();
    gui.luminance = false;
    gui.contrast[0] = 300.0f;
    gui.radius[0] = 1.5f;  // unlike the other bands, so a band read at the wrong index shows
    PS_Database db;
    ZelFrequencyEqualizer(db, gui, img);
    const float a = 300.0f * 0.01f;
    for (int p = 0; p < 3; ++p) {
        QoImage b0(size, 1), smooth(size, 1), down, up;
        b0 = before.Plane(p);
        smooth.GaussBlurFast(b0, 1.5f, 4);
        down.Resize(smooth, 12, 8);
        up.Resize(down, size.width, size.height);
        double change = 0.0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const float detail = At(b0, 0, x, y) - At(up, 0, x, y);
                ASSERT_NEAR(At(img, p, x, y), At(b0, 0, x, y) + (a - 1.0f) * detail, 1e-5f)
                    << "plane " << p << " at " << x << "," << y;
                change += std::fabs(detail);
            }
        EXPECT_GT(change, 1e-2) << "plane " << p << " has no finest detail to scale";
    }
}

TEST_F(LiveBlocks, HalfAddsOneHalfInBothModes) {
    for (bool luminance : {true, false}) {
        const IppiSize size{18, 7};
        QoImage plain(size, 3), halved(size, 3);
        FillTexture(plain, 5);
        halved = plain;
        ZelFrequencyEqualizerGuiParams gui = DefaultGui();
        gui.luminance = luminance;
        gui.contrast[0] = 140.0f;
        PS_Database db;
        ZelFrequencyEqualizer(db, gui, plain);
        gui.half = true;
        ZelFrequencyEqualizer(db, gui, halved);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_FLOAT_EQ(At(halved, p, x, y), At(plain, p, x, y) + 0.5f);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the stand-in host.

host::Document Texture(int width, int height, int depth, int colorPlanes, int extra) {
    return host::Document::Make(
        width, height, depth, colorPlanes, false, extra, [&](int plane, int x, int y) {
            const float v = 0.2f + 0.6f * float((x * 7 + y * 3 + plane * 5) % 23) / 22.0f;
            return depth == 32 ? v : std::round(v * (depth == 8 ? 255.0f : 32768.0f));
        });
}

// ---------------------------------------------------------------------------------------------
// Every band with settings of its own, against a reference of the pyramid written from its
// formulas in double precision: the Gaussian's normalised taps, the bilateral's bit-level
// exponential, the centre-aligned linear resize with replicated edges, L_n = A_n (B_n -
// Up(B_n+1)), R_5 = f B_5, R_n = Up(R_n+1) + L_n.

using RefPlane = std::vector<double>;  // w x h values, row after row

struct RefLevel {
    RefPlane v;
    int w, h;
    double At(int x, int y) const {
        return v[size_t(std::min(std::max(y, 0), h - 1)) * w + std::min(std::max(x, 0), w - 1)];
    }
};

RefLevel RefGaussian(const RefLevel& in, double sigma) {
    const int r = int(ceilf(4.0f * float(sigma)));
    std::vector<double> taps(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += taps[i + r] = std::exp(-double(i * i) / (2 * sigma * sigma));
    for (double& t : taps) t /= sum;
    RefLevel rows{RefPlane(in.v.size()), in.w, in.h}, out = rows;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += taps[i + r] * in.At(x + i, y);
            rows.v[size_t(y) * in.w + x] = s;
        }
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) s += taps[i + r] * rows.At(x, y + i);
            out.v[size_t(y) * in.w + x] = s;
        }
    return out;
}

// The weight e^a as the float whose bits are the integer a * 2^23 / ln 2 + 1064866805, and
// nothing below an exponent of -87.
double SchraudolphWeight(double a) {
    if (a < -87.0) return 0.0;
    const int32_t bits = int32_t(std::nearbyint(a * 12102203.0)) + 1064866805;
    float w;
    std::memcpy(&w, &bits, sizeof w);
    return w;
}

RefLevel RefBilateral(const RefLevel& in, double sigmaS, double sigmaR) {
    const int k = int(ceilf(4.0f * float(sigmaS)));
    const double cs = -1.0 / (2 * sigmaS * sigmaS), cr = -1.0 / (2 * sigmaR * sigmaR);
    RefLevel out{RefPlane(in.v.size()), in.w, in.h};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            const double c = in.At(x, y);
            double sw = 0, swq = 0;
            for (int dy = -k; dy <= k; ++dy)
                for (int dx = -k; dx <= k; ++dx) {
                    const double q = in.At(x + dx, y + dy), d = q - c;
                    const double w = SchraudolphWeight(cs * (dx * dx + dy * dy) + cr * d * d);
                    sw += w;
                    swq += w * q;
                }
            out.v[size_t(y) * in.w + x] = swq / sw;
        }
    return out;
}

// Pixel centres aligned: destination x samples the source at (x + 0.5) * src / dst - 0.5.
RefLevel RefResize(const RefLevel& in, int w, int h) {
    auto tap = [](int d, int src, int dst, int* i0, double* f) {
        const double xs = (d + 0.5) * src / dst - 0.5;
        *i0 = int(std::floor(xs));
        *f = xs - *i0;
    };
    RefLevel out{RefPlane(size_t(w) * h), w, h};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int x0, y0;
            double fx, fy;
            tap(x, in.w, w, &x0, &fx);
            tap(y, in.h, h, &y0, &fy);
            const double top = (1 - fx) * in.At(x0, y0) + fx * in.At(x0 + 1, y0);
            const double bottom = (1 - fx) * in.At(x0, y0 + 1) + fx * in.At(x0 + 1, y0 + 1);
            out.v[size_t(y) * w + x] = (1 - fy) * top + fy * bottom;
        }
    return out;
}

struct BandSettings {
    double contrast[5], radius[5], threshold[5];
    bool edge[5];
    double factor;
};

RefLevel RefEqualize(RefLevel b, const BandSettings& s) {
    RefLevel detail[5];
    for (int n = 0; n < 5; ++n) {
        const RefLevel smooth = s.edge[n] ? RefBilateral(b, s.radius[n], s.threshold[n] / 255)
                                          : RefGaussian(b, s.radius[n]);
        const RefLevel down = RefResize(smooth, (b.w + 1) / 2, (b.h + 1) / 2);
        const RefLevel up = RefResize(down, b.w, b.h);
        detail[n] = RefLevel{RefPlane(b.v.size()), b.w, b.h};
        for (size_t i = 0; i < b.v.size(); ++i)
            detail[n].v[i] = s.contrast[n] / 100 * (b.v[i] - up.v[i]);
        b = down;
    }
    for (double& v : b.v) v *= s.factor / 100;
    for (int n = 4; n >= 0; --n) {
        b = RefResize(b, detail[n].w, detail[n].h);
        for (size_t i = 0; i < b.v.size(); ++i) b.v[i] += detail[n].v[i];
    }
    return b;
}

// The script that sets every band as the settings say.
host::Descriptor Script(const BandSettings& s, bool luminance) {
    host::Descriptor d;
    for (int n = 0; n < 5; ++n) {
        const char digit = char('1' + n);
        const char con[5] = {'C', 'O', 'N', digit, 0}, rad[5] = {'R', 'A', 'D', digit, 0},
                   thr[5] = {'T', 'H', 'R', digit, 0}, edg[5] = {'E', 'D', 'G', digit, 0};
        d.PutFloat(FourCC(con), s.contrast[n])
            .PutFloat(FourCC(rad), s.radius[n])
            .PutFloat(FourCC(thr), s.threshold[n])
            .PutBoolean(FourCC(edg), s.edge[n]);
    }
    d.PutFloat(FourCC("FCTR"), s.factor).PutBoolean(FourCC("LUMI"), luminance);
    return d;
}

struct RefColour {
    RefLevel planes[3];
};

// Colour planes 0 to 2 of a document as the filter should leave them: the luminance
// equalized and its change added to each plane, or each plane equalized on its own.
RefColour RefRun(const host::Document& doc, const BandSettings& s, bool luminance) {
    const int w = doc.width, h = doc.height;
    RefColour in, out;
    for (int p = 0; p < 3; ++p) {
        in.planes[p] = RefLevel{RefPlane(size_t(w) * h), w, h};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in.planes[p].v[size_t(y) * w + x] = doc.At(p, x, y);
    }
    if (!luminance) {
        for (int p = 0; p < 3; ++p) out.planes[p] = RefEqualize(in.planes[p], s);
        return out;
    }
    RefLevel luma{RefPlane(size_t(w) * h), w, h};
    for (size_t i = 0; i < luma.v.size(); ++i)
        luma.v[i] =
            0.299 * in.planes[0].v[i] + 0.587 * in.planes[1].v[i] + 0.114 * in.planes[2].v[i];
    const RefLevel equalized = RefEqualize(luma, s);
    for (int p = 0; p < 3; ++p) {
        out.planes[p] = in.planes[p];
        for (size_t i = 0; i < luma.v.size(); ++i) out.planes[p].v[i] += equalized.v[i] - luma.v[i];
    }
    return out;
}

// Three colour planes that differ everywhere, and `extra` planes more, at 32 bits.
host::Document Picture(int w, int h, int extra) {
    return host::Document::Make(w, h, 32, 3, false, extra, [](int p, int x, int y) {
        return 0.15f + 0.7f * float((x * (3 + p) + y * (5 - p) + p * 7) % 17) / 16.0f;
    });
}

// Checks the colour planes of `after` against the reference and returns their mean change
// from `before` (0 on a mismatch). Five levels of single-precision smoothing, resizing and
// band sums on values near 1 against exact arithmetic: a few 1e-7 each, 2e-6 seen.
double ChangeAgainstReference(const host::Document& after, const host::Document& before,
                              const RefColour& expected) {
    const int w = before.width, h = before.height;
    double moved = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double got = after.At(p, x, y), e = expected.planes[p].v[size_t(y) * w + x];
                if (!(std::fabs(got - e) <= 1e-5)) {
                    ADD_FAILURE() << "plane " << p << " at " << x << "," << y << ": " << got
                                  << " against " << e;
                    return 0;
                }
                moved += std::fabs(got - before.At(p, x, y));
            }
    return moved / (3.0 * w * h);
}

// Five bands that differ in every setting: amounts, radii, thresholds (the edge bands' apart
// from each other and from the Gaussian bands') and alternating smoothings.
const BandSettings kEveryBandItsOwn = {{150, 60, 180, 40, 130},
                                       {1.1, 0.8, 1.4, 0.6, 1.0},
                                       {60, 20, 35, 90, 15},
                                       {true, false, true, false, true},
                                       85};

TEST_F(LiveBlocks, EveryBandFollowsItsOwnSettingsOnEveryPlane) {
    const int w = 26, h = 19;
    for (bool luminance : {false, true}) {
        SCOPED_TRACE(luminance ? "luminance" : "per plane");
        // Three colour planes that differ everywhere, and one more the filter must leave.
        const host::Document doc = Picture(w, h, 1);
        host::Host hostRun(doc);
        const BandSettings& s = kEveryBandItsOwn;
        hostRun.SetDescriptor(Script(s, luminance));
        ASSERT_EQ(hostRun.Run(&RunPluginMain).result, 0);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(hostRun.document().At(3, x, y), doc.At(3, x, y)) << x << "," << y;
        EXPECT_GT(ChangeAgainstReference(hostRun.document(), doc, RefRun(doc, s, luminance)), 0.01)
            << "the settings changed little";
    }
}

// ---------------------------------------------------------------------------------------------
// How large a float sample the filter carries.

// The largest sample magnitude filter-host takes from a float file.
constexpr float kLargestSample = 262144.0f;

const BandSettings kDefaults = {{100, 100, 100, 100, 100},
                                {3, 3, 3, 3, 3},
                                {255, 10, 10, 10, 10},
                                {false, true, true, true, true},
                                100};
// The two finest bands strengthened, as in the README's picture.
const BandSettings kFinestStrengthened = {{250, 200, 100, 100, 100},
                                          {3, 3, 3, 3, 3},
                                          {255, 10, 10, 10, 10},
                                          {false, true, true, true, true},
                                          100};

// The worst error of every pixel but (x, y), in 8-bit steps, when the green sample there is
// `value` in an ordinary picture: the filter's result against exact arithmetic. A pixel that
// the strengthened bands themselves drive far out of range (to ±1e4 and more beside a large
// sample) is held to a step of its own size, 1/255 of its magnitude, as its float value has
// no finer steps to give: one step of 1/255 at 1e4 would be four units in the last place.
double WorstStepsBeside(int w, int h, int x, int y, float value, const BandSettings& s) {
    host::Document doc = Picture(w, h, 0);
    doc.Set(1, x, y, value);
    host::Host run(doc);
    run.SetDescriptor(Script(s, true));
    if (run.Run(&RunPluginMain).result != 0) return 1e30;
    const RefColour expected = RefRun(doc, s, true);
    double worst = 0;
    for (int p = 0; p < 3; ++p)
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                if (px == x && py == y) continue;
                const double e = expected.planes[p].v[size_t(py) * w + px];
                const double step = std::max(1.0, std::fabs(e)) / 255;
                worst = std::max(worst, std::fabs(run.document().At(p, px, py) - e) / step);
            }
    return worst;
}

// The worst over two picture sizes, a sample inside, at each corner and on each edge, and
// both signs.
double WorstSteps(float magnitude, const BandSettings& s) {
    double worst = 0;
    for (const IppiSize size : {IppiSize{64, 48}, IppiSize{37, 29}}) {
        const int w = size.width, h = size.height;
        const int places[][2] = {{20, 10},   {w / 2, h / 2}, {0, 0},     {w - 1, h - 1},
                                 {7, h - 8}, {0, h / 2},     {w - 1, 3}, {w / 3, 0}};
        for (const auto& at : places)
            for (float sign : {1.0f, -1.0f})
                worst = std::max(worst, WorstStepsBeside(w, h, at[0], at[1], sign * magnitude, s));
    }
    return worst;
}

// Up to the bound, one sample changes no other pixel by more than one 8-bit step at the
// defaults (which give the picture back) or with the finest bands strengthened; measured,
// the defaults are the first to pass a step, from about 5e5 (at 2^18 the worst seen is half a
// step). Sixteen times as large they do by several steps, so the bound is where single
// precision stops carrying a picture beside such a sample, not an arbitrary number.
TEST(FloatSamples, UpToTheLargestOneNoOtherPixelMovesByAStep) {
    for (const BandSettings* s : {&kDefaults, &kFinestStrengthened}) {
        SCOPED_TRACE(s == &kDefaults ? "defaults" : "CON1=250, CON2=200");
        EXPECT_LE(WorstSteps(kLargestSample, *s), 1.0);
    }
    EXPECT_GT(WorstSteps(16 * kLargestSample, kDefaults), 2.0);
}

TEST_F(LiveBlocks, NonFiniteSamplesAreRefusedBeforeAnythingIsWritten) {
    ExpectNonFiniteSamplesRefused(&RunPluginMain);
}

class FrequencyEqualizerRun : public LiveBlocks, public ::testing::WithParamInterface<int> {};

TEST_P(FrequencyEqualizerRun, DefaultsGiveTheDocumentBack) {
    const int depth = GetParam();
    host::Host h(Texture(29, 13, depth, 3, 1));
    const host::Document before = h.document();
    const host::RunResult run = h.Run(&RunPluginMain);
    ASSERT_EQ(run.result, 0);
    ASSERT_TRUE(run.committed);
    // The round trip is exact up to float rounding, so whole levels come back unchanged.
    const float tolerance = depth == 32 ? 1e-5f : 0.0f;
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 29; ++x)
                ASSERT_NEAR(h.document().At(p, x, y), before.At(p, x, y), tolerance)
                    << "plane " << p << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Depths, FrequencyEqualizerRun, ::testing::Values(8, 16, 32));

// The reader's key array comes from the same table as the writer's order, with the last
// three keys in the reader's own order.
TEST(Scripting, TheReaderIsGivenTheTwentyThreeKeysInItsOrder) {
    const char* keys[23] = {"CON1", "CON2", "CON3", "CON4", "CON5", "RAD1", "RAD2", "RAD3",
                            "RAD4", "RAD5", "THR1", "THR2", "THR3", "THR4", "THR5", "EDG1",
                            "EDG2", "EDG3", "EDG4", "EDG5", "LUMI", "HALF", "FCTR"};
    const std::vector<DescriptorKeyID> got = ReaderKeys(ThisFilter());
    ASSERT_EQ(got.size(), 24u);
    for (int i = 0; i < 23; ++i) {
        const char k[5] = {keys[i][0], keys[i][1], keys[i][2], keys[i][3], 0};
        EXPECT_EQ(got[i], FourCC(k)) << i;
    }
    EXPECT_EQ(got[23], 0u);
}

TEST_F(LiveBlocks, FinishWritesTheTwentyThreeKeysInOrder) {
    host::Host h(Texture(8, 8, 16, 3, 0));
    h.SetDescriptor(
        host::Descriptor().PutBoolean(FourCC("EDG3"), false).PutFloat(FourCC("CON2"), 150.0));
    const host::RunResult run = h.Run(&RunPluginMain);
    ASSERT_EQ(run.result, 0);
    const char* keys[23] = {"CON1", "CON2", "CON3", "CON4", "CON5", "RAD1", "RAD2", "RAD3",
                            "RAD4", "RAD5", "THR1", "THR2", "THR3", "THR4", "THR5", "EDG1",
                            "EDG2", "EDG3", "EDG4", "EDG5", "FCTR", "HALF", "LUMI"};
    const auto& e = run.finishDescriptor.entries;
    ASSERT_EQ(e.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        const char k[5] = {keys[i][0], keys[i][1], keys[i][2], keys[i][3], 0};
        EXPECT_EQ(e[i].key, FourCC(k)) << i;
        const bool boolean = (i >= 15 && i < 20) || i >= 21;
        EXPECT_EQ(e[i].type, boolean ? typeBoolean : typeFloat) << keys[i];
    }
    EXPECT_EQ(e[1].number, 150.0);
    EXPECT_EQ(e[10].number, 255.0);
    EXPECT_EQ(e[11].number, 10.0);
    EXPECT_EQ(e[15].integer, 0);  // EDG1 off by default
    EXPECT_EQ(e[16].integer, 1);
    EXPECT_EQ(e[17].integer, 0);  // EDG3 as read
    EXPECT_EQ(e[21].integer, 0);
    EXPECT_EQ(e[22].integer, 1);
}

// A refused setting ends Start with errReportString and a message that opens with its key.
TEST_F(LiveBlocks, UnusableSettingsAreRefusedByKeyWithTheDocumentUnchanged) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* key;
        double value;
        const char* reason;  // the start of the message
    } cases[] = {{"RAD1", 0.0, "RAD1: the radius must be a number above 0"},
                 {"RAD2", -1.0, "RAD2: the radius must"},
                 {"RAD3", nan, "RAD3: the value is not a finite number"},
                 {"THR2", 0.0, "THR2: an edge-preserving band's threshold must be"},
                 {"THR4", -5.0, "THR4: an edge-preserving"},
                 {"THR5", nan, "THR5: the value is not a finite number"},
                 {"CON1", nan, "CON1: the value is not a finite number"},
                 {"FCTR", 1e300, "FCTR: the value is not a finite number"},
                 {"RAD2", 1e5, "RAD2: the radius is too large: its window would pass 65535"},
                 {"RAD1", 20000.0, "RAD1: the radius is too large"},
                 // Edge bands whose windows fit 16 bits but would weigh 6.4e7 and 1.3e9
                 // neighbours per pixel.
                 {"RAD2", 1000.0,
                  "RAD2: the radius is too large for the edge-preserving "
                  "filter: its window radius ceil(4 x radius) may be at most 511"},
                 {"RAD3", 9000.0, "RAD3: the radius is too large for the edge-preserving"}};
    for (const auto& c : cases) {
        host::Host h(Texture(12, 10, 8, 3, 0));
        const char k[5] = {c.key[0], c.key[1], c.key[2], c.key[3], 0};
        h.SetDescriptor(host::Descriptor().PutFloat(FourCC(k), c.value));
        const host::Document before = h.document();
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, errReportString) << c.key << " " << c.value;
        EXPECT_EQ(run.errorString.rfind(c.reason, 0), 0u)
            << c.key << " " << c.value << ": " << run.errorString;
        EXPECT_FALSE(run.committed);
        EXPECT_EQ(h.document().planes, before.planes);
    }
}

// Only the edge-preserving filter uses a threshold: a Gaussian band runs with any.
TEST_F(LiveBlocks, AThresholdIsRefusedOnlyWhereItIsUsed) {
    const struct {
        bool edge1;
        double threshold1;
        int16 result;
    } cases[] = {{false, 0.0, noErr}, {false, -3.0, noErr}, {true, 0.0, errReportString}};
    for (const auto& c : cases) {
        host::Host h(Texture(12, 10, 16, 3, 0));
        h.SetDescriptor(host::Descriptor()
                            .PutBoolean(FourCC("EDG1"), c.edge1)
                            .PutFloat(FourCC("THR1"), c.threshold1)
                            .PutFloat(FourCC("CON1"), 150.0));
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, c.result) << "edge " << c.edge1 << " threshold " << c.threshold1;
        EXPECT_EQ(run.committed, c.result == noErr);
    }
}

// The levels of a very wide image lie at its full pitch; past 65535 floats that is no reason
// to refuse its edge bands, whose own levels are half as wide and less.
TEST(EdgeWindows, AWideImageIsNotRefusedForItsPitch) {
    FrequencyEqualizerParameters p{};
    WriteDefaults(ThisFilter(), reinterpret_cast<char*>(&p));
    EXPECT_EQ(UnusableSetting(p, 70000, 8), nullptr);
    // A level whose own bordered row would pass 16 bits still is.
    p.edge[0] = 1;
    ASSERT_NE(UnusableSetting(p, 70000, 8), nullptr);
    EXPECT_EQ(std::string(UnusableSetting(p, 70000, 8)).rfind("RAD1: ", 0), 0u);
}

// A window may be wider than its level, which only weighs more copies of the edge pixels;
// what is refused is absurd work or memory. An edge band's window radius ceil(4 x radius) may
// reach 511; a Gaussian band may take up to four times the document's planes in work memory,
// or 256 MB.
TEST(BandWindows, AreRefusedOnlyForAbsurdWorkOrMemory) {
    const struct {
        int band;  // 0 = band 1
        double radius;
        int width, height;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {0, 100.0, 256, 192, nullptr},   // Gaussian, k = 400 on 256 x 192: 3 MB of rings
        {1, 127.75, 256, 192, nullptr},  // k = 511 on a 128 x 96 level
        {1, 127.8, 256, 192, "RAD2"},    // k = 512
        {3, 127.75, 17, 9, nullptr},     // k = 511 on a 3 x 2 level
        {4, 3.0, 17, 9, nullptr},        // the default on a 2 x 1 level
        {1, 5700.0, 16, 9, "RAD2"},      // its bordered copy alone would take 8.3 GB
        {1, 1000.0, 24, 18, "RAD2"},     // 6.4e7 neighbours per pixel: 40 s on 108 pixels
        // Gaussian: four rings of 2 x 64000 rows of a 32-pixel level take 101 MB, of a
        // 256-pixel level 559 MB; of 2 x 4000 rows of 9000 pixels 1.16 GB, which a 9000 x
        // 3000 document's planes (324 MB) cover four times over, and a 9000 x 100 one's do not.
        {0, 16000.0, 32, 32, nullptr},
        {0, 16000.0, 256, 192, "RAD1"},
        {0, 1000.0, 9000, 3000, nullptr},
        {0, 1000.0, 9000, 100, "RAD1"},
        // Within four times a 16000 x 12000 document's planes (9.2 GB), but one ring of 2 x
        // 16800 rows of 16000 pixels is 2.15 GB, more than any one buffer can hold.
        {0, 4200.0, 16000, 12000, "RAD1"},
    };
    for (const auto& c : cases) {
        FrequencyEqualizerParameters p{};
        WriteDefaults(ThisFilter(), reinterpret_cast<char*>(&p));
        p.radius[c.band] = c.radius;
        const char* why = UnusableSetting(p, c.width, c.height);
        if (c.refusal == nullptr) {
            EXPECT_EQ(why, nullptr) << c.band << " " << c.radius << ": " << why;
        } else {
            ASSERT_NE(why, nullptr) << c.band << " " << c.radius;
            EXPECT_EQ(std::string(why).rfind(c.refusal, 0), 0u) << why;
        }
    }
}

// A finest band whose Gaussian reaches 400 pixels, past both sides of a 256 x 192 document,
// runs and follows the reference; the 3 MB it takes are no reason to refuse it.
TEST_F(LiveBlocks, AWindowWiderThanTheImageRunsAndFollowsTheReference) {
    const host::Document doc = Picture(256, 192, 0);
    BandSettings s = kDefaults;
    s.radius[0] = 100;
    s.contrast[0] = 150;
    host::Host run(doc);
    run.SetDescriptor(Script(s, true));
    ASSERT_EQ(run.Run(&RunPluginMain).result, 0);
    EXPECT_GT(ChangeAgainstReference(run.document(), doc, RefRun(doc, s, true)), 0.01)
        << "the band changed little";
}

// The windows that asked for absurd work or memory are refused at Start, before any plane is
// read, with the rule in the message.
TEST_F(LiveBlocks, AbsurdEdgeWindowsAreRefusedWithTheRule) {
    const struct {
        double radius;
        int width, height;
    } cases[] = {{5700.0, 16, 9}, {1000.0, 24, 18}};
    for (const auto& c : cases) {
        host::Host h(Texture(c.width, c.height, 32, 3, 0));
        h.SetDescriptor(host::Descriptor().PutFloat(FourCC("RAD2"), c.radius));
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, errReportString) << c.radius;
        EXPECT_EQ(run.errorString,
                  "RAD2: the radius is too large for the edge-preserving filter: its window "
                  "radius ceil(4 x radius) may be at most 511 (a radius of 127.75)");
        EXPECT_FALSE(run.committed);
    }
}

TEST_F(LiveBlocks, GaussianBandsThatWouldNeedAbsurdMemoryAreRefused) {
    // Band 1 smooths with the Gaussian; at radius 10000 its strip rings on a 9000-pixel row
    // would need gigabytes. A radius the image can afford still runs.
    for (double radius : {10000.0, 40.0}) {
        host::Host h(Texture(9000, 1, 16, 3, 0));
        h.SetDescriptor(host::Descriptor().PutFloat(FourCC("RAD1"), radius));
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, radius > 1000 ? errReportString : noErr) << radius;
        EXPECT_EQ(run.committed, radius < 1000);
    }
}

TEST_F(LiveBlocks, DocumentsWithoutThreeColourPlanesAreRefused) {
    // Gray alone, and gray with two extra channels: planes enough, but not colour ones.
    for (int extra : {0, 2}) {
        host::Host h(Texture(12, 10, 16, 1, extra));
        const host::Document before = h.document();
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, filterBadMode) << extra;
        EXPECT_FALSE(run.committed);
        EXPECT_EQ(h.document().planes, before.planes);
    }
}

// A host that hands over no result cell gets no write through it: a gray document is
// refused at Start without a plane request, and the refusal is not written anywhere.
TEST_F(LiveBlocks, WithoutAResultCellARefusalWritesNothing) {
    RawRecord raw(6, 4, 1, 8);
    RunPluginMain(filterSelectorPrepare, &raw.record, &raw.data, nullptr);
    RunPluginMain(filterSelectorStart, &raw.record, &raw.data, nullptr);
    EXPECT_EQ(raw.advances, 0);
    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorStart), filterBadMode);
}

TEST_F(LiveBlocks, AStartGivesItsIdleBlocksBack) {
    ExpectAStartGivesItsBlocksBack(&RunPluginMain, filterBadParameters);
}

TEST_F(LiveBlocks, TheModuleStrengthensABandAtEveryDepth) {
    host::PluginModule module(FREQUENCY_EQUALIZER_MODULE);
    for (int depth : {8, 16, 32}) {
        // Three colour planes and one more, which the filter must leave alone.
        host::Host h(Texture(40, 24, depth, 3, 1));
        h.SetDescriptor(host::Descriptor().PutFloat(FourCC("CON1"), 300.0));
        const host::Document before = h.document();
        ASSERT_EQ(h.Run(module.entry()).result, 0) << depth;
        double diff = 0.0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                for (int p = 0; p < 3; ++p)
                    diff += std::fabs(h.document().At(p, x, y) - before.At(p, x, y));
                ASSERT_EQ(h.document().At(3, x, y), before.At(3, x, y)) << depth;
            }
        EXPECT_GT(diff / (3 * 24 * 40), 0.005 * before.White()) << depth;
    }
}

// ---------------------------------------------------------------------------------------------
// The filter through filter-host, as a user runs it.

struct Outcome {
    int code;
    std::string out, err;
};

Outcome RunFilterHost(const std::string& name, const std::string& args) {
    mkdir(QO_TEST_SCRATCH, 0755);
    const std::string dir = std::string(QO_TEST_SCRATCH) + "/" + name;
    mkdir(dir.c_str(), 0755);
    const std::string cmd = std::string("'") + QO_FILTER_HOST + "' " + args + " >'" + dir +
                            "/stdout.txt' 2>'" + dir + "/stderr.txt'";
    const int status = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir + "/stdout.txt"),
            slurp(dir + "/stderr.txt")};
}

TEST(FilterHostRun, ARefusedSettingIsNamedWithItsReason) {
    const std::string module = std::string("'") + FREQUENCY_EQUALIZER_MODULE + "'";
    const std::string out = std::string("'") + QO_TEST_SCRATCH + "/refused.tif'";
    const Outcome refused =
        RunFilterHost("refused", module + " --chart " + out + " --set THR2=0.0");
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.err.find("THR2: an edge-preserving band's threshold must be a number "
                               "above 0"),
              std::string::npos)
        << refused.err;
    // Band 1 smooths with the Gaussian by default, which takes no threshold.
    const Outcome runs = RunFilterHost("gaussian", module + " --chart " + out + " --set THR1=0.0");
    EXPECT_EQ(runs.code, 0) << runs.err;
    EXPECT_NE(runs.out.find("THR1=0.0"), std::string::npos) << runs.out;
}

// filter-host takes a float file up to the largest sample the filter carries, and names that
// bound when it refuses one past it.
TEST(FilterHostRun, AFloatFileIsTakenUpToTheLargestSample) {
    const std::string module = std::string("'") + FREQUENCY_EQUALIZER_MODULE + "'";
    const std::string in = std::string(QO_TEST_SCRATCH) + "/large.tif";
    const std::string out = std::string(QO_TEST_SCRATCH) + "/large_out.tif";
    const float past = std::nextafter(kLargestSample, 2 * kLargestSample);
    for (float sample : {kLargestSample, -kLargestSample, past, -past}) {
        host::RasterImage r;
        r.width = 40;
        r.height = 30;
        r.channels = 3;
        r.bits = 32;
        r.samples.assign(size_t(40 * 30 * 3), 0.5f);
        r.samples[size_t((12 * 40 + 17) * 3 + 1)] = sample;
        mkdir(QO_TEST_SCRATCH, 0755);
        host::WriteImage(in, r);
        std::remove(out.c_str());
        const Outcome o = RunFilterHost("large", module + " '" + in + "' '" + out + "'");
        if (std::fabs(sample) <= kLargestSample) {
            EXPECT_EQ(o.code, 0) << sample << ": " << o.err;
            continue;
        }
        EXPECT_NE(o.code, 0) << sample;
        EXPECT_NE(o.err.find("float samples must lie within -262144..262144"), std::string::npos)
            << o.err;
        std::ifstream written(out);
        EXPECT_FALSE(written.good()) << sample;
    }
}

TEST(FilterHostRun, HelpAndTheKeyListing) {
    for (const char* flag : {"--help", "-h"}) {
        const Outcome help = RunFilterHost("help", flag);
        EXPECT_EQ(help.code, 0) << flag;
        EXPECT_EQ(help.out.rfind("usage: filter-host PLUGIN", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "") << flag;
    }
    const std::string module = std::string("'") + FREQUENCY_EQUALIZER_MODULE + "'";
    const Outcome list = RunFilterHost("list", module + " --list");
    EXPECT_EQ(list.code, 0) << list.err;
    // Each line: key, type, default, and then what the key means.
    const char* lines[] = {"CON1  float    100.0  amount of band 1",
                           "THR1  float    255.0  range threshold",
                           "THR2  float    10.0   range threshold",
                           "EDG1  boolean  false  true: band 1",
                           "EDG2  boolean  true   true: band 2",
                           "FCTR  float    100.0  factor on the residual",
                           "LUMI  boolean  true   true: only the luminance"};
    for (const char* line : lines) EXPECT_NE(list.out.find(line), std::string::npos) << line;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 23) << list.out;
    // With a plug-in, help lists its keys too; nothing is filtered or written either way.
    const Outcome helpList = RunFilterHost("help-list", module + " --help");
    EXPECT_EQ(helpList.code, 0);
    EXPECT_NE(helpList.out.find("usage: "), std::string::npos);
    EXPECT_NE(helpList.out.find(list.out), std::string::npos) << helpList.out;
}

}  // namespace
