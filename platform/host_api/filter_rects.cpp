// Rectangle helpers over the process-wide filter record, 32-bit fields when they are in use.
#include "platform/host_api/host_api.h"

namespace {

bool Using32BitCoordinates() {
  return gFilterRecord->bigDocumentData != nullptr &&
         gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

Rect Narrow(const VRect& r) {
  // Each coordinate keeps its low 16 bits, as the 16-bit record can hold no more.
  return Rect{int16(uint16(uint32(r.top))), int16(uint16(uint32(r.left))), int16(uint16(uint32(r.bottom))),
              int16(uint16(uint32(r.right)))};
}

}  // namespace

VRect GetFilterRect() {
  if (gFilterRecord == nullptr) return VRect{0, 0, 0, 0};
  if (Using32BitCoordinates()) return gFilterRecord->bigDocumentData->filterRect32;
  const Rect& r = gFilterRecord->filterRect;
  return VRect{r.top, r.left, r.bottom, r.right};
}

void SetInRect(VRect r) {
  if (gFilterRecord == nullptr) return;
  if (Using32BitCoordinates())
    gFilterRecord->bigDocumentData->inRect32 = r;
  else
    gFilterRecord->inRect = Narrow(r);
}

void SetOutRect(VRect r) {
  if (gFilterRecord == nullptr) return;
  if (Using32BitCoordinates())
    gFilterRecord->bigDocumentData->outRect32 = r;
  else
    gFilterRecord->outRect = Narrow(r);
}

void SetMaskRect(VRect r) {
  if (gFilterRecord == nullptr) return;
  if (Using32BitCoordinates())
    gFilterRecord->bigDocumentData->maskRect32 = r;
  else
    gFilterRecord->maskRect = Narrow(r);
}
