// Types, status codes and constants of the image-primitive library, with the vendor's
// names and values so that callers read exactly as they would against the real library.
#pragma once

#include <cstdint>

typedef uint8_t Ipp8u;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef int32_t Ipp32s;
typedef float Ipp32f;
typedef double Ipp64f;
typedef int64_t IppSizeL;
typedef int IppStatus;

struct IppiSize {
    int width;
    int height;
};
struct IppiSizeL {
    IppSizeL width;
    IppSizeL height;
};
struct IppiPoint {
    int x;
    int y;
};

enum IppStatusCode {
    ippStsNotSupportedModeErr = -9999,
    ippStsBorderErr = -225,
    ippStsRoundModeNotSupportedErr = -213,
    ippStsNotEvenStepErr = -108,
    ippStsAlphaTypeErr = -50,
    ippStsChannelErr = -47,
    ippStsMaskSizeErr = -33,
    ippStsInterpolationErr = -22,
    ippStsThresholdErr = -18,
    ippStsStepErr = -14,
    ippStsScaleRangeErr = -13,
    ippStsDataTypeErr = -12,
    ippStsDivByZeroErr = -10,
    ippStsNullPtrErr = -8,
    ippStsSizeErr = -6,
    ippStsBadArgErr = -5,
    ippStsNoErr = 0,
    ippStsNoOperation = 1,
    ippStsSqrtNegArg = 3,
    ippStsDivByZero = 6,
    ippStsLnZeroArg = 7,
    ippStsLnNegArg = 8,
};

enum IppiBorderType {
    ippBorderRepl = 1,
    ippBorderWrap = 2,
    ippBorderMirror = 3,
    ippBorderMirrorR = 4,
    ippBorderDefault = 5,
    ippBorderConst = 6,
    ippBorderTransp = 7,
    ippBorderInMemTop = 0x10,
    ippBorderInMemBottom = 0x20,
    ippBorderInMemLeft = 0x40,
    ippBorderInMemRight = 0x80,
    ippBorderInMem = 0xF0,
};

enum IppRoundMode {
    ippRndZero = 0,
    ippRndNear = 1,
    ippRndFinancial = 2,
};

enum IppDataType {
    ipp8u = 1,
    ipp16u = 5,
    ipp16s = 7,
    ipp32s = 11,
    ipp32f = 13,
    ipp64f = 19,
};

enum IppiInterpolationType {
    ippNearest = 1,
    ippLinear = 2,
    ippCubic = 6,
    ippSuper = 8,
    ippLanczos = 16,
};

enum IppiAlphaType {
    ippAlphaOver = 0,
    ippAlphaIn = 1,
    ippAlphaOut = 2,
    ippAlphaATop = 3,
    ippAlphaXor = 4,
    ippAlphaPlus = 5,
};

// Opaque to callers; their layout belongs to this library and their size is what the
// size queries report.
struct IppiResizeSpec_32f;
struct IppFilterGaussianSpec;
