// Recursive (infinite impulse response) Gaussian of Young and van Vliet: a causal and an
// anti-causal third-order pass along every row, and through a transposition along every column.
#include "image/core/qoimage.h"
#include "image/filters/filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
            Group<kLanes>(rows, w, work.data());
        }
        for (; y < h; ++y) {
            float* one[1] = {row(y)};
            Group<1>(one, w, work.data());
        }
    }

private:
    static constexpr int kLanes = 8;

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

    // The oldest feedback term first, so that the newest value waits on one product and one
    // subtraction only.
    double Step(double in, double p1, double p2, double p3) const {
        return ((B_ * in - a3_ * p3) - a2_ * p2) - a1_ * p1;
    }

    template <int R>
    void Group(float* const* rows, int w, double* work) const {
        double p1[R], p2[R], p3[R];
        for (int j = 0; j < R; ++j) p1[j] = p2[j] = p3[j] = rows[j][0];
        for (int n = 0; n < w; ++n) {
            for (int j = 0; j < R; ++j) {
                const double v = Step(rows[j][n], p1[j], p2[j], p3[j]);
                work[std::size_t(n) * R + j] = v;
                p3[j] = p2[j];
                p2[j] = p1[j];
                p1[j] = v;
            }
        }
        for (int j = 0; j < R; ++j) {
            const double end = rows[j][w - 1];
            const double e1 = p1[j] - end, e2 = p2[j] - end, e3 = p3[j] - end;
            p1[j] = end + (M_[0][0] * e1 + M_[0][1] * e2 + M_[0][2] * e3);
            p2[j] = end + (M_[1][0] * e1 + M_[1][1] * e2 + M_[1][2] * e3);
            p3[j] = end + (M_[2][0] * e1 + M_[2][1] * e2 + M_[2][2] * e3);
        }
        for (int n = w - 1; n >= 0; --n) {
            for (int j = 0; j < R; ++j) {
                const double v = Step(work[std::size_t(n) * R + j], p1[j], p2[j], p3[j]);
                rows[j][n] = float(v);
                p3[j] = p2[j];
                p2[j] = p1[j];
                p1[j] = v;
            }
        }
    }

    double B_, a1_, a2_, a3_;
    double M_[3][3];  // rows: y[N], y[N+1], y[N+2] from the causal deviations at N-1, N-2, N-3
};

}  // namespace
}  // namespace qo

void QoImage::Gaussian_IIR_Blur(QoImage const& src, double sigma) {
    AllocateIfEmpty(src);
    const qo::YvvCoefficients c = qo::YoungVanVlietCoefficients(sigma);
    // q not above 0 (sigma below about 0.3, negative or NaN) has no stable filter; the
    // source itself is the limit of a vanishing sigma.
    const bool smooth = c.q > 0;
    QoImage scratch;
    if (smooth) scratch.Init(height, width, 1);
    const qo::RecursiveLines lines(smooth ? c : qo::YoungVanVlietCoefficients(1.0));
    std::vector<double> work;
    for (int i = 0; i < numPlanes; ++i) {
        QoImage plane = Plane(i);
        plane = src.Plane(i);
        if (!smooth) continue;
        lines.Rows(plane.planes[0], step, width, height, work);
        scratch.Transpose(plane);
        lines.Rows(scratch.planes[0], scratch.step, height, width, work);
        plane.Transpose(scratch);
    }
}
