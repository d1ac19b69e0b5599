// Separable Gaussian filter on one plane (32f, 16u, 8u), region-sized and 64-bit forms.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/ipp_filter.h"
#include "platform/simd/cpu_path.h"

// Bound by arithmetic: a sixteen-lane path too.
#define QO_ISA_WITH_AVX512 1
#define QO_ISA_ROWS "platform/primitives/filter_gauss_rows.h"
#include "platform/simd/each_isa.h"

namespace qo_prim {
namespace {

constexpr uint32_t kGaussMagic = 0x47415553u;
// Output rows filtered together, and the column chunk they share, so that the K + 7 ring
// rows of one chunk (about 32 KB at K = 25) stay in the first-level cache while eight
// output rows read them.
constexpr ptrdiff_t kBlockRows = 8;
constexpr ptrdiff_t kChunk = 256;

struct GaussSpec {
    uint32_t magic;
    int dataType;
    int border;  // the border given to Init; the region-sized filter call uses it
    int radius;
    int64_t width, height;
    float sigma;
    float taps[1];  // radius + 1 weights, centre first; the filter takes the centre as 1 minus the
                    // others
};

int64_t SpecBytes(int64_t radius) {
    return 64 + int64_t(offsetof(GaussSpec, taps)) + (radius + 1) * int64_t(sizeof(float));
}

// Ring of K + kBlockRows - 1 horizontally filtered rows, the padded source row, the
// filtered constant row, a chunk for integer output, and the tap-row pointers of a block.
WideBytes WorkBytes(int64_t width, int64_t radius) {
    WideBytes k = 2 * WideBytes(radius) + 1;
    WideBytes stride = WideRoundUp16(width);
    return 64 + (k + kBlockRows - 1) * stride * 4 +
           WideRoundUp16(WideBytes(width) + 2 * WideBytes(radius)) * 4 + stride * 4 + kChunk * 4 +
           kBlockRows * k * WideBytes(sizeof(float*));
}

bool TypeOk(int t) { return t == ipp8u || t == ipp16u || t == ipp32f; }

IppStatus CheckKernel(int64_t k) { return (k < 3 || k % 2 == 0) ? ippStsBadArgErr : ippStsNoErr; }

// `initBuf` may be null only where the size query reports an init buffer of 0 bytes.
IppStatus InitSpec(int64_t w, int64_t h, int64_t k, float sigma, int border, int type, int nCh,
                   IppFilterGaussianSpec* pSpec, const Ipp8u* initBuf, bool needsInitBuf) {
    if (!pSpec) return ippStsNullPtrErr;
    GaussSpec* s = reinterpret_cast<GaussSpec*>(AlignBuffer(pSpec));
    // Until the set-up succeeds the block holds no usable set-up, also when it held one before
    // (the allocator hands freed blocks out again): a refused Init makes the filter refuse.
    s->magic = 0;
    if (needsInitBuf && !initBuf) return ippStsNullPtrErr;
    if (w < 1 || h < 1) return ippStsSizeErr;
    if (IppStatus st = CheckKernel(k)) return st;
    if (!(sigma > 0.0f)) return ippStsBadArgErr;  // also refuses NaN
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b)) return ippStsBorderErr;
    if (!TypeOk(type)) return ippStsDataTypeErr;
    if (nCh != 1) return ippStsChannelErr;
    int r = int((k - 1) / 2);
    // Weights in double from the formula, normalised, then rounded once to float.
    double sum = 0.0;
    for (int64_t i = -r; i <= r; ++i)
        sum += std::exp(-double(i) * double(i) / (2.0 * double(sigma) * double(sigma)));
    for (int64_t i = 0; i <= r; ++i)
        s->taps[i] =
            float(std::exp(-double(i) * double(i) / (2.0 * double(sigma) * double(sigma))) / sum);
    s->dataType = type;
    s->border = border;
    s->radius = r;
    s->width = w;
    s->height = h;
    s->sigma = sigma;
    s->magic = kGaussMagic;
    return ippStsNoErr;
}

struct GaussKernels {
    void (*columns)(const float* const*, const float*, int, ptrdiff_t, ptrdiff_t, float*);
    void (*row)(const float*, const float*, int, ptrdiff_t, float*);
};

GaussKernels ChooseKernels() {
    return qo_simd::Widest<GaussKernels>({base::GaussColumns, base::GaussRow},
                                         {avx2::GaussColumns, avx2::GaussRow},
                                         {avx512::GaussColumns, avx512::GaussRow});
}

template <class T>
inline void StoreOut(const float* v, ptrdiff_t n, T* out) {
    if constexpr (std::is_same<T, float>::value) {
        std::memcpy(out, v, size_t(n) * sizeof(float));
    } else {
        const float hi = float(std::numeric_limits<T>::max());
        for (ptrdiff_t i = 0; i < n; ++i) {
            float x = std::min(std::max(v[i], 0.0f), hi);
            out[i] = T(std::lrint(x));  // nearest, halves to even
        }
    }
}

// Filters the region; every source row the region needs is read (through the ring) before
// the output row that could overwrite it is written, so src == dst works. A pixel's
// arithmetic depends only on the source values around it, not on the region's height or
// position, so strips with in-memory top and bottom reproduce the whole plane exactly.
template <class T>
void GaussRun(const T* src, int64_t sstep, T* dst, int64_t dstep, ptrdiff_t w, ptrdiff_t h,
              const FilterBorder& b, float value, const GaussSpec& spec, Ipp8u* buffer) {
    const GaussKernels kern = ChooseKernels();
    const int r = spec.radius;
    const ptrdiff_t k = 2 * ptrdiff_t(r) + 1;
    const float* g = spec.taps;
    const ptrdiff_t stride = RoundUp16(w);
    const ptrdiff_t slots = k + kBlockRows - 1;

    char* p = AlignBuffer(buffer);
    float* ring = reinterpret_cast<float*>(p);
    float* pad = ring + slots * stride;
    float* constRow = pad + RoundUp16(w + 2 * r);
    float* chunkOut = constRow + stride;
    const float** taps = reinterpret_cast<const float**>(chunkOut + kChunk);

    auto srcRow = [&](ptrdiff_t s) {
        return reinterpret_cast<const T*>(reinterpret_cast<const char*>(src) + s * sstep);
    };
    const ptrdiff_t first = b.memTop ? -r : 0;
    const ptrdiff_t last = b.memBottom ? h - 1 + r : h - 1;
    auto slot = [&](ptrdiff_t s) { return ring + ((s - first) % slots) * stride; };

    if (b.base == ippBorderConst) {
        std::fill(pad, pad + w + 2 * r, value);
        kern.row(pad, g, r, w, constRow);
    }

    ptrdiff_t next = first;
    for (ptrdiff_t y0 = 0; y0 < h; y0 += kBlockRows) {
        const ptrdiff_t nb = std::min<ptrdiff_t>(kBlockRows, h - y0);
        const ptrdiff_t need = std::min(last, y0 + nb - 1 + r);
        for (; next <= need; ++next) {
            FillPaddedRow(srcRow(next), w, r, r, b, value, pad);
            kern.row(pad, g, r, w, slot(next));
        }
        for (ptrdiff_t i = 0; i < nb; ++i) {
            for (ptrdiff_t j = 0; j < k; ++j) {
                ptrdiff_t s = MapBorderIndex(y0 + i - r + j, h, b.base, b.memTop, b.memBottom);
                taps[i * k + j] = s == kBorderOutside ? constRow : slot(s);
            }
        }
        for (ptrdiff_t x0 = 0; x0 < w; x0 += kChunk) {
            const ptrdiff_t n = std::min(kChunk, w - x0);
            for (ptrdiff_t i = 0; i < nb; ++i) {
                T* out = reinterpret_cast<T*>(reinterpret_cast<char*>(dst) + (y0 + i) * dstep) + x0;
                if constexpr (std::is_same<T, float>::value) {
                    kern.columns(taps + i * k, g, r, x0, n, out);
                } else {
                    kern.columns(taps + i * k, g, r, x0, n, chunkOut);
                    StoreOut(chunkOut, n, out);
                }
            }
        }
    }
}

const GaussSpec* ValidSpec(const IppFilterGaussianSpec* pSpec) {
    const GaussSpec* s =
        reinterpret_cast<const GaussSpec*>(AlignBuffer(const_cast<IppFilterGaussianSpec*>(pSpec)));
    return s->magic == kGaussMagic ? s : nullptr;
}

constexpr int kSpecBorder = -1;

// border == kSpecBorder takes the border given to Init (the region-sized form).
template <class T>
IppStatus FilterChecked(const T* src, int64_t sstep, T* dst, int64_t dstep, int64_t w, int64_t h,
                        int border, const T* value, int type, const IppFilterGaussianSpec* pSpec,
                        Ipp8u* buffer) {
    if (!src || !dst || !pSpec || !buffer) return ippStsNullPtrErr;
    if (IppStatus st = CheckPlane<T>(src, sstep, dst, dstep, w, h)) return st;
    const GaussSpec* spec = ValidSpec(pSpec);
    if (!spec) return ippStsBadArgErr;
    if (spec->dataType != type) return ippStsDataTypeErr;
    // The work buffer was sized for the set-up's width.
    if (w > spec->width) return ippStsSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border == kSpecBorder ? spec->border : border, &b))
        return ippStsBorderErr;
    if (b.NeedsValue() && !value) return ippStsNullPtrErr;
    GaussRun<T>(src, sstep, dst, dstep, ptrdiff_t(w), ptrdiff_t(h), b, b.ValueFrom(value), *spec,
                buffer);
    return ippStsNoErr;
}

IppStatus SizesInt(int64_t spec, WideBytes work, int* pSpecSize, int* pBufferSize) {
    if (spec > INT_MAX || work > INT_MAX) return ippStsSizeErr;
    *pSpecSize = int(spec);
    *pBufferSize = int(work);
    return ippStsNoErr;
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiFilterGaussianGetBufferSize(IppiSize maxRoiSize, Ipp32u kernelSize,
                                          IppDataType dataType, int numChannels, int* pSpecSize,
                                          int* pBufferSize) {
    if (!pSpecSize || !pBufferSize) return ippStsNullPtrErr;
    if (maxRoiSize.width < 1 || maxRoiSize.height < 1) return ippStsSizeErr;
    if (IppStatus st = CheckKernel(kernelSize)) return st;
    if (!TypeOk(dataType)) return ippStsDataTypeErr;
    if (numChannels != 1) return ippStsChannelErr;
    int64_t r = (int64_t(kernelSize) - 1) / 2;
    return SizesInt(SpecBytes(r), WorkBytes(maxRoiSize.width, r), pSpecSize, pBufferSize);
}

IppStatus ippiFilterGaussianInit(IppiSize roiSize, Ipp32u kernelSize, Ipp32f sigma,
                                 IppiBorderType borderType, IppDataType dataType, int numChannels,
                                 IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer) {
    return InitSpec(roiSize.width, roiSize.height, kernelSize, sigma, borderType, dataType,
                    numChannels, pSpec, pBuffer, true);
}

IppStatus ippiFilterGaussianBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst,
                                           int dstStep, IppiSize roiSize, Ipp32f borderValue,
                                           const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer) {
    return FilterChecked<Ipp32f>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height,
                                 kSpecBorder, &borderValue, ipp32f, pSpec, pBuffer);
}

IppStatus ippiFilterGaussianBorder_16u_C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst,
                                           int dstStep, IppiSize roiSize, Ipp16u borderValue,
                                           const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer) {
    return FilterChecked<Ipp16u>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height,
                                 kSpecBorder, &borderValue, ipp16u, pSpec, pBuffer);
}

IppStatus ippiFilterGaussianBorder_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize, Ipp8u borderValue,
                                          const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer) {
    return FilterChecked<Ipp8u>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height,
                                kSpecBorder, &borderValue, ipp8u, pSpec, pBuffer);
}

IppStatus ippiFilterGaussianGetSpecSize_L(int kernelSize, IppDataType dataType, int numChannels,
                                          IppSizeL* pSpecSize, IppSizeL* pInitBufferSize) {
    if (!pSpecSize || !pInitBufferSize) return ippStsNullPtrErr;
    if (IppStatus st = CheckKernel(kernelSize)) return st;
    if (!TypeOk(dataType)) return ippStsDataTypeErr;
    if (numChannels != 1) return ippStsChannelErr;
    *pSpecSize = SpecBytes((kernelSize - 1) / 2);
    *pInitBufferSize = 0;  // the set-up is built without scratch memory
    return ippStsNoErr;
}

IppStatus ippiFilterGaussianInit_L(IppiSizeL roiSize, int kernelSize, Ipp32f sigma,
                                   IppiBorderType borderType, IppDataType dataType, int numChannels,
                                   IppFilterGaussianSpec* pSpec, Ipp8u* pInitBuffer) {
    return InitSpec(roiSize.width, roiSize.height, kernelSize, sigma, borderType, dataType,
                    numChannels, pSpec, pInitBuffer, false);
}

IppStatus ippiFilterGaussianGetBufferSize_L(IppiSizeL roiSize, int kernelSize, IppDataType dataType,
                                            IppiBorderType borderType, int numChannels,
                                            IppSizeL* pBufferSize) {
    if (!pBufferSize) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    if (IppStatus st = CheckKernel(kernelSize)) return st;
    if (!TypeOk(dataType)) return ippStsDataTypeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(borderType, &b)) return ippStsBorderErr;
    if (numChannels != 1) return ippStsChannelErr;
    // Independent of the row count: one buffer serves strips of any height.
    WideBytes bytes = WorkBytes(roiSize.width, (kernelSize - 1) / 2);
    if (bytes > INT64_MAX) return ippStsSizeErr;
    *pBufferSize = IppSizeL(bytes);
    return ippStsNoErr;
}

IppStatus ippiFilterGaussian_32f_C1R_L(const Ipp32f* pSrc, IppSizeL srcStep, Ipp32f* pDst,
                                       IppSizeL dstStep, IppiSizeL roiSize, IppiBorderType border,
                                       const Ipp32f borderValue[1],
                                       const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer) {
    return FilterChecked<Ipp32f>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height,
                                 border, borderValue, ipp32f, pSpec, pBuffer);
}

}  // extern "C"
