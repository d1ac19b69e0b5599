// Recursive (infinite impulse response) Gaussian of Young and van Vliet: a causal and an
// anti-causal third-order pass along every row, and through a transposition along every column.
#include "image/core/qoimage.h"
#include "image/filters/filters.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace qo {

YvvCoefficients YoungVanVlietCoefficients(double sigma) {
    YvvCoefficients c;
    c.q = sigma > 2.5 ? 0.98711 * sigma - 0.96330
                      : 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma);
    const double q = c.q, q2 = q * q, q3 = q2 * q;
    c.b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    const double b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    const double b2 = -(1.4281 * q2 + 1.26661 * q3);
    const double b3 = 0.422205 * q3;
    c.B = 1 - ((b1 + b2) + b3) / c.b0;
    c.a1 = -b1 / c.b0;
    c.a2 = -b2 / c.b0;
    c.a3 = -b3 / c.b0;
    return c;
}

namespace {

// Both passes along a line: w[n] = B x[n] - a1 w[n-1] - a2 w[n-2] - a3 w[n-3], then
// y[n] = B w[n] - a1 y[n+1] - a2 y[n+2] - a3 y[n+3], running in double.
//
// The line is taken as continuing in its end values. Before the first sample the causal
// pass has then settled on x[0] exactly (its gain at zero frequency is 1). Beyond the last
// sample both passes deviate from x[N-1] by amounts that decay, and the anti-causal
// deviation is a fixed linear function of the causal pass's last three deviations: with
// s = (w[n] - x+, w[n-1] - x+, w[n-2] - x+), the companion matrix A (s[n+1] = A s[n] there)
// and P = I + a1 A + a2 A² + a3 A³, the anti-causal deviation at n is v·s[n] where
// vᵀ P = B (1, 0, 0). So y[N], y[N+1], y[N+2] are x+ plus (vᵀA, vᵀA², vᵀA³)·s[N-1]:
// a constant line comes back constant and the ends show no rim.
class RecursiveLines {
public:
    explicit RecursiveLines(const YvvCoefficients& c) : B_(c.B), a1_(c.a1), a2_(c.a2), a3_(c.a3) {
        const double A[3][3] = {{-a1_, -a2_, -a3_}, {1, 0, 0}, {0, 1, 0}};
        double Ak[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        double P[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const double a[3] = {a1_, a2_, a3_};
        double powers[3][3][3];  // A, A², A³
        for (int k = 0; k < 3; ++k) {
            Multiply(Ak, A);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    powers[k][i][j] = Ak[i][j];
                    P[i][j] += a[k] * Ak[i][j];
                }
        }
        // vᵀ P = B e0ᵀ, that is Pᵀ v = B e0, by Cramer's rule: P's eigenvalues are
        // 1 + a1 λ + a2 λ² + a3 λ³ at the causal poles λ, none zero for a stable filter.
        const double det = Det(P);
        double v[3];
        for (int col = 0; col < 3; ++col) {
            double Pc[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) Pc[i][j] = i == col ? (j == 0 ? B_ : 0.0) : P[i][j];
            v[col] = Det(Pc) / det;
        }
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                M_[k][j] = v[0] * powers[k][0][j] + v[1] * powers[k][1][j] + v[2] * powers[k][2][j];
    }

    // Whether the end values are numbers: for a huge sigma the poles come so near 1 that P is
    // singular in double precision.
    bool Finite() const {
        for (const auto& row : M_)
            for (double m : row)
                if (!std::isfinite(m)) return false;
        return true;
    }

    // Every row of a plane in place. Rows are filtered kLanes at a time so that their
    // recursions overlap in the processor; each row's arithmetic is the same whatever its group.
    void Rows(float* plane, int step, int w, int h, std::vector<double>& work) const {
        work.resize(std::size_t(w) * kLanes);
        auto row = [&](int y) {
            return reinterpret_cast<float*>(reinterpret_cast<char*>(plane) +
                                            std::ptrdiff_t(y) * step);
        };
        int y = 0;
        for (; y + kLanes <= h; y += kLanes) {
            float* rows[kLanes];
            for (int j = 0; j < kLanes; ++j) rows[j] = row(y + j);
            Group<__m128d, kLanes / 2>(rows, w, work.data());
        }
        for (; y < h; ++y) {
            float* one[1] = {row(y)};
            Group<double, 1>(one, w, work.data());
        }
    }

private:
    static constexpr int kLanes = 16;

    static void Multiply(double X[3][3], const double Y[3][3]) {
        double Z[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Z[i][j] = X[i][0] * Y[0][j] + X[i][1] * Y[1][j] + X[i][2] * Y[2][j];
        std::copy(&Z[0][0], &Z[0][0] + 9, &X[0][0]);
    }
    static double Det(const double X[3][3]) {
        return X[0][0] * (X[1][1] * X[2][2] - X[1][2] * X[2][1]) -
               X[0][1] * (X[1][0] * X[2][2] - X[1][2] * X[2][0]) +
               X[0][2] * (X[1][0] * X[2][1] - X[1][1] * X[2][0]);
    }

    // A lane holds one row's running value (double) or two rows' (__m128d, whose arithmetic is
    // the same IEEE double arithmetic lane by lane, so a row's result does not depend on its
    // group).
    static double Splat(double v, double) { return v; }
    static __m128d Splat(double v, __m128d) { return _mm_set1_pd(v); }
    static double LoadRows(float* const* rows, std::ptrdiff_t n, double) { return rows[0][n]; }
    static __m128d LoadRows(float* const* rows, std::ptrdiff_t n, __m128d) {
        return _mm_set_pd(rows[1][n], rows[0][n]);
    }
    static void StoreRows(double v, float* const* rows, std::ptrdiff_t n) { rows[0][n] = float(v); }
    static void StoreRows(__m128d v, float* const* rows, std::ptrdiff_t n) {
        const __m128 f = _mm_cvtpd_ps(v);
        _mm_store_ss(rows[0] + n, f);
        _mm_store_ss(rows[1] + n, _mm_shuffle_ps(f, f, 1));
    }
    static double LoadWork(const double* p, double) { return *p; }
    static __m128d LoadWork(const double* p, __m128d) { return _mm_load_pd(p); }
    static void StoreWork(double* p, double v) { *p = v; }
    static void StoreWork(double* p, __m128d v) { _mm_store_pd(p, v); }

    // V lanes of type L, kRowsPer<L> rows each. The oldest feedback term is taken first, so
    // that the newest value waits on one product and one subtraction only. work must be
    // 16-byte aligned.
    template <class L, int V>
    void Group(float* const* rows, int w, double* work) const {
        constexpr int per = sizeof(L) / sizeof(double);
        constexpr int R = V * per;
        const L B = Splat(B_, L()), a1 = Splat(a1_, L()), a2 = Splat(a2_, L()),
                a3 = Splat(a3_, L());
        auto step = [&](L in, L p1, L p2, L p3) {
            return ((B * in - a3 * p3) - a2 * p2) - a1 * p1;
        };
        L p1[V], p2[V], p3[V];
        for (int v = 0; v < V; ++v) p1[v] = p2[v] = p3[v] = LoadRows(rows + v * per, 0, L());
        for (std::ptrdiff_t n = 0; n < w; ++n) {
            for (int v = 0; v < V; ++v) {
                const L x = step(LoadRows(rows + v * per, n, L()), p1[v], p2[v], p3[v]);
                StoreWork(work + n * R + v * per, x);
                p3[v] = p2[v];
                p2[v] = p1[v];
                p1[v] = x;
            }
        }
        for (int v = 0; v < V; ++v) {
            const L end = LoadRows(rows + v * per, w - 1, L());
            const L e1 = p1[v] - end, e2 = p2[v] - end, e3 = p3[v] - end;
            L m[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m[i][j] = Splat(M_[i][j], L());
            p1[v] = end + ((m[0][0] * e1 + m[0][1] * e2) + m[0][2] * e3);
            p2[v] = end + ((m[1][0] * e1 + m[1][1] * e2) + m[1][2] * e3);
            p3[v] = end + ((m[2][0] * e1 + m[2][1] * e2) + m[2][2] * e3);
        }
        for (std::ptrdiff_t n = w - 1; n >= 0; --n) {
            for (int v = 0; v < V; ++v) {
                const L x = step(LoadWork(work + n * R + v * per, L()), p1[v], p2[v], p3[v]);
                StoreRows(x, rows + v * per, n);
                p3[v] = p2[v];
                p2[v] = p1[v];
                p1[v] = x;
            }
        }
    }

    double B_, a1_, a2_, a3_;
    double M_[3][3];  // rows: y[N], y[N+1], y[N+2] from the causal deviations at N-1, N-2, N-3
};

}  // namespace
}  // namespace qo

void QoImage::Gaussian_IIR_Blur(QoImage const& src, double sigma) {
    const qo::YvvCoefficients c = qo::YoungVanVlietCoefficients(sigma);
    if (!std::isfinite(sigma))
        throw std::invalid_argument("Gaussian_IIR_Blur: sigma is not a finite number");
    // q not above 0 (sigma below about 0.3, or negative) has no stable filter; the
    // source itself is the limit of a vanishing sigma.
    if (!(c.q > 0)) {
        AllocateIfEmpty(src);
        Copy(src);
        return;
    }
    // A sigma so large that q's powers overflow, or that its end values cannot be solved for,
    // has no filter that gives numbers: every pixel would come out NaN.
    const qo::RecursiveLines lines(c);
    if (!std::isfinite(c.B) || !std::isfinite(c.a1) || !std::isfinite(c.a2) ||
        !std::isfinite(c.a3) || !lines.Finite())
        throw std::invalid_argument("Gaussian_IIR_Blur: sigma too large for its filter");
    AllocateIfEmpty(src);
    // Its rows are the plane's columns; made before any plane is written.
    QoImage scratch(height, width, 1);
    std::vector<double> work;
    for (int i = 0; i < numPlanes; ++i) {
        QoImage plane = Plane(i);
        plane = src.Plane(i);
        lines.Rows(plane.planes[0], step, width, height, work);
        scratch.Transpose(plane);
        lines.Rows(scratch.planes[0], scratch.step, height, width, work);
        plane.Transpose(scratch);
    }
}
