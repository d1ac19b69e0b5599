// Rectangle helpers over the process-wide filter record, 32-bit fields when they are in use.
#include "platform/host_api/host_api.h"

namespace {

bool Using32BitCoordinates() {
    return gFilterRecord->bigDocumentData != nullptr &&
           gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

Rect Narrow(const VRect& r) {
    // Each coordinate keeps its low 16 bits, as the 16-bit record can hold no more.
    return Rect{int16(uint16(uint32(r.top))), int16(uint16(uint32(r.left))),
                int16(uint16(uint32(r.bottom))), int16(uint16(uint32(r.right)))};
}

}  // namespace

VRect GetFilterRect() {
    if (gFilterRecord == nullptr) return VRect{0, 0, 0, 0};
    if (Using32BitCoordinates()) return gFilterRecord->bigDocumentData->filterRect32;
    const Rect& r = gFilterRecord->filterRect;
    return VRect{r.top, r.left, r.bottom, r.right};
}

namespace {

// A request goes into the form the plug-in works in.
void SetRequest(VRect r, Rect FilterRecord::*narrow, VRect BigDocumentStruct::*wide) {
    if (gFilterRecord == nullptr) return;
    if (Using32BitCoordinates())
        gFilterRecord->bigDocumentData->*wide = r;
    else
        gFilterRecord->*narrow = Narrow(r);
}

}  // namespace

void SetInRect(VRect r) { SetRequest(r, &FilterRecord::inRect, &BigDocumentStruct::inRect32); }
void SetOutRect(VRect r) { SetRequest(r, &FilterRecord::outRect, &BigDocumentStruct::outRect32); }
void SetMaskRect(VRect r) {
    SetRequest(r, &FilterRecord::maskRect, &BigDocumentStruct::maskRect32);
}
