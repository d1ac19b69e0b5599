// Vector wrappers for one instruction set, included inside that set's namespace; the
// kernels are written once against these names and compiled for each set.
// No include guard: each inclusion defines a different namespace's copy.

#if defined(QO_ISA_AVX512)
typedef __m512 VF;
// A VD fills the same register width as a VF, so it has half the lanes; kNF is twice kND in each
// branch, and loops over doubles must step by kND.
typedef __m512d VD;
constexpr int kNF = 16;
constexpr int kND = 8;
// Loads and stores here accept unaligned addresses, but touch a full vector: p[0] to p[15] must
// exist even if fewer lanes matter.
static inline VF LoadF(const float* p) { return _mm512_loadu_ps(p); }
static inline void StoreF(float* p, VF v) { _mm512_storeu_ps(p, v); }
static inline VF SetF(float v) { return _mm512_set1_ps(v); }
static inline VF AddF(VF a, VF b) { return _mm512_add_ps(a, b); }
static inline VF SubF(VF a, VF b) { return _mm512_sub_ps(a, b); }
static inline VF MulF(VF a, VF b) { return _mm512_mul_ps(a, b); }
static inline VD LoadD(const double* p) { return _mm512_loadu_pd(p); }
static inline void StoreD(double* p, VD v) { _mm512_storeu_pd(p, v); }
static inline VD SetD(double v) { return _mm512_set1_pd(v); }
static inline VD AddD(VD a, VD b) { return _mm512_add_pd(a, b); }
static inline VD SubD(VD a, VD b) { return _mm512_sub_pd(a, b); }
static inline VD MulD(VD a, VD b) { return _mm512_mul_pd(a, b); }
// Narrows eight doubles and writes eight floats, half a VF, so the output pointer advances by kND,
// not kNF.
static inline void StoreDAsF(float* p, VD v) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(v)); }
#elif defined(QO_ISA_AVX2)
typedef __m256 VF;
typedef __m256d VD;
// Vector length decides where a scalar tail starts: 20 floats leave 4 over with 16 or 8 lanes,
// none with 4. A tail therefore has to repeat the vector arithmetic exactly for the paths to
// agree.
constexpr int kNF = 8;
constexpr int kND = 4;
static inline VF LoadF(const float* p) { return _mm256_loadu_ps(p); }
static inline void StoreF(float* p, VF v) { _mm256_storeu_ps(p, v); }
static inline VF SetF(float v) { return _mm256_set1_ps(v); }
static inline VF AddF(VF a, VF b) { return _mm256_add_ps(a, b); }
static inline VF SubF(VF a, VF b) { return _mm256_sub_ps(a, b); }
static inline VF MulF(VF a, VF b) { return _mm256_mul_ps(a, b); }
// Reads values that are already double; no wrapper widens floats, and StoreDAsF is the one
// crossing between the two types.
static inline VD LoadD(const double* p) { return _mm256_loadu_pd(p); }
static inline void StoreD(double* p, VD v) { _mm256_storeu_pd(p, v); }
static inline VD SetD(double v) { return _mm256_set1_pd(v); }
static inline VD AddD(VD a, VD b) { return _mm256_add_pd(a, b); }
static inline VD SubD(VD a, VD b) { return _mm256_sub_pd(a, b); }
static inline VD MulD(VD a, VD b) { return _mm256_mul_pd(a, b); }
// Four doubles to four floats, rounded to nearest like a scalar cast.
static inline void StoreDAsF(float* p, VD v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
#else
typedef __m128 VF;
typedef __m128d VD;
// These counts must match the register types above, because kernels take their stride from them
// and not from the type.
constexpr int kNF = 4;
constexpr int kND = 2;
static inline VF LoadF(const float* p) { return _mm_loadu_ps(p); }
static inline void StoreF(float* p, VF v) { _mm_storeu_ps(p, v); }
static inline VF SetF(float v) { return _mm_set1_ps(v); }
static inline VF AddF(VF a, VF b) { return _mm_add_ps(a, b); }
static inline VF SubF(VF a, VF b) { return _mm_sub_ps(a, b); }
static inline VF MulF(VF a, VF b) { return _mm_mul_ps(a, b); }
static inline VD LoadD(const double* p) { return _mm_loadu_pd(p); }
static inline void StoreD(double* p, VD v) { _mm_storeu_pd(p, v); }
static inline VD SetD(double v) { return _mm_set1_pd(v); }
static inline VD AddD(VD a, VD b) { return _mm_add_pd(a, b); }
static inline VD SubD(VD a, VD b) { return _mm_sub_pd(a, b); }
static inline VD MulD(VD a, VD b) { return _mm_mul_pd(a, b); }
// The conversion leaves two floats in the low half and zeros in the upper half. Storing all four
// lanes would overwrite p[2] and p[3] with zeros, so just the low 8 bytes are written.
static inline void StoreDAsF(float* p, VD v) {
    // The cast to integer lanes changes no bits, and the unaligned pointer type lets p sit at any
    // float address.
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}
#endif
