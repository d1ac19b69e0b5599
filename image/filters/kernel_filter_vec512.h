// 512-bit vector wrappers with the names of platform/primitives/filter_vec.h, for the kernel
// filter's AVX-512 copy. No include guard: included inside that copy's namespace.
typedef __m512 VF;
constexpr int kNF = 16;
static inline VF LoadF(const float* p) { return _mm512_loadu_ps(p); }
static inline void StoreF(float* p, VF v) { _mm512_storeu_ps(p, v); }
static inline VF SetF(float v) { return _mm512_set1_ps(v); }
static inline VF AddF(VF a, VF b) { return _mm512_add_ps(a, b); }
static inline VF MulF(VF a, VF b) { return _mm512_mul_ps(a, b); }
