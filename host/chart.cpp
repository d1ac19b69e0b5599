// The built-in test chart: tones for the tonal mask to separate and detail at every scale for the
// equalizer.
#include "host/chart.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    float r, g, b;
};

// The first row of patches holds the full-strength colours; the second the neutral tones,
// with the near-black and near-white steps that show whether a tonal range is kept apart.
const Rgb kColourPatches[8] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1},
                               {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 0}};
const float kGreyPatches[8] = {0.01f, 0.03f, 0.18f, 0.36f, 0.5f, 0.72f, 0.97f, 0.99f};

// Band edges as fractions of the size, so that every band exists at the default size and
// small charts still fill every pixel.
int Edge(int size, int num, int den) { return int(int64_t(size) * num / den); }

class Canvas {
public:
    explicit Canvas(RasterImage& img) : img_(img) {}
    void Put(int x, int y, Rgb c) {
        float* p = img_.samples.data() + (size_t(y) * img_.width + x) * 3;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void Put(int x, int y, float grey) { Put(x, y, Rgb{grey, grey, grey}); }

private:
    RasterImage& img_;
};

// 0 at the left edge to 1 at the right edge.
float Ramp(int x, int width) { return width > 1 ? float(double(x) / (width - 1)) : 0.0f; }

void DrawRamps(Canvas& c, int width, int y0, int y1, int y2) {
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < width; ++x) c.Put(x, y, Ramp(x, width));
    for (int y = y1; y < y2; ++y) {
        const int which = int(int64_t(y - y1) * 3 / (y2 - y1));
        for (int x = 0; x < width; ++x) {
            const float t = Ramp(x, width);
            c.Put(x, y, Rgb{which == 0 ? t : 0.0f, which == 1 ? t : 0.0f, which == 2 ? t : 0.0f});
        }
    }
}

void DrawPatches(Canvas& c, int width, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const bool colour_row = int64_t(y - y0) * 2 < y1 - y0;
        for (int x = 0; x < width; ++x) {
            const int k = int(int64_t(x) * 8 / width);
            if (colour_row)
                c.Put(x, y, kColourPatches[k]);
            else
                c.Put(x, y, kGreyPatches[k]);
        }
    }
}

// Lines and checks sit on mid tones, not on 0 and 1, so that the overshoot of a sharpening
// or the undershoot of a smoothing stays visible instead of being clipped.
void DrawDetail(Canvas& c, int width, int y0, int y1) {
    const int x1 = Edge(width, 1, 3), x2 = Edge(width, 2, 3);
    const int ymid = y0 + (y1 - y0) / 2;
    // Zone plate: cos(k r^2) has the local frequency k r / pi cycles per pixel, so this k
    // climbs from 0 at the centre to the Nyquist limit at the corners of its field.
    const double cx = (x2 + width - 1) / 2.0, cy = (y0 + y1 - 1) / 2.0;
    const double rmax = std::hypot(width - 1 - cx, y1 - 1 - cy);
    const double k = rmax > 0 ? kPi / (2 * rmax) : 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < width; ++x) {
            float v;
            if (x < x1) {
                // One-pixel lines every third pixel: vertical above, horizontal below.
                const bool on = y < ymid ? x % 3 == 0 : (y - ymid) % 3 == 0;
                v = on ? 0.8f : 0.2f;
            } else if (x < x2) {
                v = ((x - x1) / 4 + (y - y0) / 4) % 2 == 0 ? 0.75f : 0.25f;
            } else {
                const double dx = x - cx, dy = y - cy;
                v = float(0.5 + 0.5 * std::cos(k * (dx * dx + dy * dy)));
            }
            c.Put(x, y, v);
        }
}

}  // namespace

RasterImage MakeTestChart(int width, int height) {
    if (width < 1 || height < 1)
        throw std::invalid_argument("test chart size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " must be at least 1 x 1");
    // The same plane limit as for image files.
    if (int64_t(width) * height * 4 >= (int64_t(1) << 31))
        throw std::invalid_argument("test chart size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is too large");
    RasterImage img;
    img.width = width;
    img.height = height;
    img.channels = 3;
    img.bits = 32;
    img.samples.assign(size_t(width) * height * 3, 0.0f);
    Canvas c(img);
    const int grey_end = Edge(height, 2, 16), ramps_end = Edge(height, 5, 16),
              patches_end = Edge(height, 9, 16);
    DrawRamps(c, width, 0, grey_end, ramps_end);
    DrawPatches(c, width, ramps_end, patches_end);
    DrawDetail(c, width, patches_end, height);
    return img;
}

}  // namespace host
