#include "PictureFile.h"

#include "platform/os/Paths.h"

#include <QImageReader>

namespace platform {

QImage LoadPictureFile(std::string_view systemPath)
{
    const std::filesystem::path path = ResolvePath(systemPath);
    QImageReader reader(QString::fromStdString(path.string()));
    QImage picture = reader.read();
    if (picture.isNull())
        throw PictureFileError("Cannot open file \"" + std::string(systemPath) + "\". " +
                               reader.errorString().toStdString());
    return picture;
}

}  // namespace platform
