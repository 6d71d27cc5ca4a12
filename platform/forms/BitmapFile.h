// The one bitmap layout every picture of the skins uses (uncompressed, 24 bits a pixel), read
// straight into an image: Qt's general reader takes about ten times as long, which showed in the
// programs' start.
#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace platform {

// The same image Qt's reader makes of the file (RGB32), or nothing when the file is laid out any
// other way or is cut short; the caller then asks Qt's reader, which also names what is wrong.
std::optional<QImage> DecodePlainBitmap(std::string_view file);

}  // namespace platform
