// Proxy preview of the sample and the rectangle helpers it fits proxies with.
#include "plugin/frame/proxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "plugin/frame/sample.h"

namespace {

// The integer part of v, cut to its low 16 bits. Beyond 2^62 a float is a multiple of 2^39,
// whose low 16 bits are 0; a value that is not finite gives 0 too.
int16 Trunc16(float v) {
    if (!std::isfinite(v) || std::fabs(v) >= 4.6e18f) return 0;
    return Low16(int32(uint32_t(uint64_t(int64_t(v)))));
}

int32 Height(const Rect& r) { return int32(r.bottom) - r.top; }
int32 Width(const Rect& r) { return int32(r.right) - r.left; }

// Pixels of one proxy plane; 0 for a proxy without extent.
int64_t ProxyArea(const Rect& r) {
    return Height(r) > 0 && Width(r) > 0 ? int64_t(Height(r)) * Width(r) : 0;
}

// Bytes of one proxy sample of the channel: its depth's, or 1 for a depth that is not read.
int64_t PlaneSampleBytes(const ReadChannelDesc* c) {
    return std::max<int64_t>(1, ChannelSampleBytes(ChannelDepth(c)));
}

// The m-th layer of the document, the first being 1; null for none.
ReadLayerDesc* LayerAt(const ReadImageDocumentDesc* doc, int16 m) {
    if (doc == nullptr || m < 1) return nullptr;
    ReadLayerDesc* l = doc->layersDescriptor;
    for (int16 i = 1; l != nullptr && i < m; ++i) l = l->next;
    return l;
}

// Keeps a buffer of at least `bytes`: a missing one is made, and one left from an earlier
// call that is too small for the present proxy is made anew. False when it cannot be had.
bool KeepBuffer(GPtr g, Ptr* field, uint64_t bytes) {
    PSBufferSuite2* buffers = g->bufferSuite;
    if (buffers == nullptr || bytes > std::numeric_limits<uint32>::max()) return false;
    if (*field != nullptr && buffers->GetSize(*field) >= bytes) return true;
    if (*field != nullptr) buffers->Dispose(field);
    *field = buffers->New(nullptr, uint32(bytes));
    return *field != nullptr;
}

bool IsZero(const char* p, int64_t bytes) {
    if (bytes == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f == 0.0f;
    }
    for (int64_t i = 0; i < bytes; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

bool ProxyTextRect(GPtr g, Rect* r) {
    const ParameterHeader* p = TextSettings(g);
    const float s = g->proxyScaleFactor;
    if (p == nullptr || !std::isfinite(s) || !(s > 0.0f)) return false;
    const int16 top = Trunc16(float(p->textTop) / s);
    const int16 left = Trunc16(float(p->textLeft) / s);
    const float scale = float(p->textScale);
    *r = Rect{top, left, Trunc16((8.0f / s) * scale + float(top)),
              Trunc16(scale * (88.0f / s) + float(left))};
    return true;
}

ReadChannelDesc* ProxyChannels(GPtr g) {
    const ReadImageDocumentDesc* doc = g->documentInfo;
    if (doc == nullptr) return nullptr;
    ReadChannelDesc* list = nullptr;
    if (g->proxyLayerIndex == 0) {
        list =
            g->proxyChannelFlag != 0 ? doc->mergedCompositeChannels : doc->targetCompositeChannels;
    } else if (ReadLayerDesc* l = LayerAt(doc, g->proxyLayerIndex)) {
        list = l->compositeChannelsList;
    }
    return list != nullptr ? list : doc->alphaChannels;
}

ReadChannelDesc* ProxyMaskChannel(GPtr g) {
    const ReadImageDocumentDesc* doc = g->documentInfo;
    if (doc == nullptr) return nullptr;
    if (g->proxyLayerIndex == 0)
        return g->proxyChannelFlag != 0 ? doc->mergedTransparency : doc->targetTransparency;
    ReadLayerDesc* l = LayerAt(doc, g->proxyLayerIndex);
    return l != nullptr ? l->transparency : nullptr;
}

void UpdateProxyView(GPtr g) {
    const int64_t area = ProxyArea(g->proxyRect);
    ReadChannelDesc* list = ProxyChannels(g);
    // Sized by the list shown, which may be longer than the target list, and by its deepest
    // channel, so that every plane read below stays inside the buffer.
    int64_t shown = 0, sample = 1;
    for (ReadChannelDesc* c = list; c != nullptr; c = c->next, ++shown)
        sample = std::max(sample, PlaneSampleBytes(c));
    const int64_t planeBytes = area * sample;
    if (!KeepBuffer(g, &g->proxyPixels, uint64_t(shown) * uint64_t(planeBytes))) {
        SetResult(g, memFullErr);
        return;
    }
    Rect text{0, 0, 0, 0};
    const bool drawText = ProxyTextRect(g, &text);
    const ParameterHeader* p = TextSettings(g);
    int16 i = 0;
    for (ReadChannelDesc* c = list; c != nullptr; c = c->next, ++i) {
        if (Result(g) != noErr) break;
        char* plane = g->proxyPixels + int64_t(i) * planeBytes;
        ReadLayerData(g, c, plane, 1);
        const int32 d = ChannelDepth(c);
        if (d == 0 || !drawText) continue;
        HelloWorldData(plane, &text, &g->proxyRect, d);
        if (p->blurFlag != 0) GaussianBlurEffect(g, &text, &g->proxyRect, plane, d);
    }

    if (ReadChannelDesc* mask = ProxyMaskChannel(g)) {
        if (!KeepBuffer(g, &g->proxyMask, uint64_t(area * PlaneSampleBytes(mask)))) {
            SetResult(g, memFullErr);
            return;
        }
        ReadLayerData(g, mask, g->proxyMask, 1);
        if (drawText && ChannelDepth(mask) != 0)
            HelloWorldMaskData(g->proxyMask, &text, &g->proxyRect, 0, ChannelDepth(mask));
    }
    const ReadImageDocumentDesc* doc = g->documentInfo;
    if (ReadChannelDesc* selection = doc != nullptr ? doc->selection : nullptr) {
        if (!KeepBuffer(g, &g->proxySelection, uint64_t(area * PlaneSampleBytes(selection)))) {
            SetResult(g, memFullErr);
            return;
        }
        ReadLayerData(g, selection, g->proxySelection, 1);
    }
    MergeSelectionAndMaskIntoMask(g);
    if (!KeepBuffer(g, &g->proxyRectMask, uint64_t(area))) {
        SetResult(g, memFullErr);
        return;
    }
    Rect none{0, 0, 0, 0};
    HelloWorldMaskData(g->proxyRectMask, drawText ? &text : &none, &g->proxyRect, 1);
}

void MergeSelectionAndMaskIntoMask(GPtr g) {
    const int64_t area = ProxyArea(g->proxyRect);
    PSBufferSuite2* buffers = g->bufferSuite;
    if (g->proxySelection == nullptr || g->proxyMask == nullptr || area == 0 || buffers == nullptr)
        return;
    const ReadImageDocumentDesc* doc = g->documentInfo;
    const int64_t sb = PlaneSampleBytes(doc != nullptr ? doc->selection : nullptr);
    const int64_t mb = PlaneSampleBytes(ProxyMaskChannel(g));
    // Buffers from an earlier, smaller proxy are not walked past their end.
    if (buffers->GetSize(g->proxySelection) < uint64_t(area * sb) ||
        buffers->GetSize(g->proxyMask) < uint64_t(area * mb))
        return;
    for (int64_t j = 0; j < area; ++j)
        if (IsZero(g->proxySelection + j * sb, sb))
            std::memset(g->proxyMask + j * mb, 0, size_t(mb));
}

void CalcProxyScaleFactor(VRect const* filterRect, Rect* proxyRect, float* scale) {
    if (filterRect == nullptr || proxyRect == nullptr || scale == nullptr) return;
    int16 ph = Low16(Height(*proxyRect) - 4);
    int16 pw = Low16(Width(*proxyRect) - 4);
    const int16 fh = Low16(int32(uint32_t(filterRect->bottom) - uint32_t(filterRect->top)));
    const int16 fw = Low16(int32(uint32_t(filterRect->right) - uint32_t(filterRect->left)));
    ph = std::min(ph, fh);
    pw = std::min(pw, fw);
    if (ph <= 0 || pw <= 0) return;
    const int16 rw = Low16((int32(fw) + pw) / pw);
    const int16 rh = Low16((int32(fh) + ph) / ph);
    // With the extents above, 0 < p <= f, each ratio is at least 2; the 16-bit cut can only
    // turn 32768 into -32768, so the factor is never 0.
    const bool byWidth = rw > rh;
    const int16 factor = byWidth ? rw : rh;
    const Rect fitted{
        Low16(Low16(filterRect->top) / factor), Low16(Low16(filterRect->left) / factor),
        Low16(Low16(filterRect->bottom) / factor), Low16(Low16(filterRect->right) / factor)};
    const int32 extent = byWidth ? Width(fitted) : Height(fitted);
    if (extent == 0) return;
    *proxyRect = fitted;
    *scale = float(byWidth ? fw : fh) / float(extent);
}

void scaleRect(Rect* r, short num, short den) {
    if (r == nullptr || den == 0) return;
    r->left = Low16(int32(r->left) * num / den);
    r->top = Low16(int32(r->top) * num / den);
    r->right = Low16(int32(r->right) * num / den);
    r->bottom = Low16(int32(r->bottom) * num / den);
}

void shrinkRect(Rect* r, short dx, short dy) {
    if (r == nullptr) return;
    r->left = Low16(int32(r->left) + dx);
    r->top = Low16(int32(r->top) + dy);
    r->right = Low16(int32(r->right) - dx);
    r->bottom = Low16(int32(r->bottom) - dy);
}

void copyRect(Rect* dst, VRect const* src) {
    if (dst == nullptr || src == nullptr) return;
    *dst = Rect{Low16(src->top), Low16(src->left), Low16(src->bottom), Low16(src->right)};
}
