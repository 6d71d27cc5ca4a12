#include "PictureFile.h"

#include "platform/os/Paths.h"

#include <QImageReader>

namespace platform {

QImage LoadPictureFile(std::string_view systemPath)
{
    const std::filesystem::path path = ResolvePath(systemPath);
    QImageReader reader(QString::fromStdString(path.string()));
    // Bitmaps are read by Qt itself; naming the format spares loading every image plugin (and
    // their libraries) just to ask them, which is most of the cost of the first picture.
    if (QString::fromStdString(path.extension().string()).compare(".bmp", Qt::CaseInsensitive) == 0) {
        reader.setFormat("bmp");
        reader.setAutoDetectImageFormat(false);
    }
    QImage picture = reader.read();
    if (picture.isNull())
        throw PictureFileError("Cannot open file \"" + std::string(systemPath) + "\". " +
                               reader.errorString().toStdString());
    return picture;
}

}  // namespace platform
