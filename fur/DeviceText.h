// Names of device types, multisample types, vertex processing types, present intervals and
// formats, as the settings dialog and the statistics show them.
#pragma once

#include "fur/DeviceSettings.h"

namespace fur {

const char* DeviceTypeText(DeviceType type);
const char* DeviceTypeShortText(DeviceType type);  // "HAL", "REF", "SW" for the statistics
const char* MultisampleTypeText(MultisampleType type);
const char* VertexProcessingTypeText(VertexProcessingType type);
const char* PresentIntervalText(DWORD interval);
// With or without the "D3DFMT_" prefix; an unknown format is always "Unknown format".
const char* FormatText(Format format, bool withPrefix);

}  // namespace fur
