// Proxy preview of the sample: the document's channels read scaled down into buffers kept in
// the globals, with the HELLO WORLD text stamped in, a mask, a selection and a plane marking
// the text; and the rectangle helpers that fit a filter rectangle into a proxy.
//
// Each proxy plane holds ph x pw samples (ph and pw from proxyRect) at its channel's depth;
// the pixel buffer holds one plane per channel of the list shown, each as large as the
// deepest channel of that list needs. The text-rectangle plane holds one byte per pixel.
#pragma once

#include "plugin/frame/frame.h"

void UpdateProxyView(GPtr globals);
void MergeSelectionAndMaskIntoMask(GPtr globals);
// Fits the filter rectangle into the proxy rectangle: the proxy rectangle becomes the filter
// rectangle divided by a whole factor and *scale the document pixels per proxy pixel. A proxy
// of 4 pixels or less in a direction (no usable extent inside its 2-pixel border), an empty
// filter rectangle or a result without extent leaves both unchanged.
void CalcProxyScaleFactor(VRect const* filterRect, Rect* proxyRect, float* scale);
// Every coordinate times num divided by den, truncating; a zero den leaves r unchanged.
void scaleRect(Rect* r, short num, short den);
void shrinkRect(Rect* r, short dx, short dy);
void copyRect(Rect* dst, VRect const* src);

// The text rectangle in proxy coordinates; false (and nothing drawn by the preview) when
// proxyScaleFactor is not finite or not above 0, or there is no parameter record.
bool ProxyTextRect(GPtr globals, Rect* r);
// The channel list the preview shows and the channel that gives its mask (null for none).
ReadChannelDesc* ProxyChannels(GPtr globals);
ReadChannelDesc* ProxyMaskChannel(GPtr globals);
