// The plain bitmap layouts the skins use (uncompressed, 24 or 32 bits a pixel), read
// straight into an image: Qt's general reader takes several times as long, which showed in the
// programs' start.
#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace platform {

// The same image Qt's reader makes of the file (RGB32), or nothing when the file is laid out any
// other way or is cut short; the caller then asks Qt's reader, which also names what is wrong.
std::optional<QImage> DecodePlainBitmap(std::string_view file);

// The same from an open regular file, read a row at a time: no copy of the whole file is made
// (fresh memory costs a page fault a page, more than the decoding).
std::optional<QImage> ReadPlainBitmap(int fd);

}  // namespace platform
