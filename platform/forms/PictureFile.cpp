#include "PictureFile.h"

#include "BitmapFile.h"

#include "platform/os/FileDescriptor.h"
#include "platform/os/Paths.h"

#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace platform {

namespace {

// Why the file gave no picture: the system's reason when it cannot be opened as a file, else
// the image reader's.
std::string FailureReason(const std::filesystem::path& path, const QImageReader& reader)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid())
        return std::strerror(errno);
    struct stat info {};
    if (::fstat(fd.Get(), &info) == 0 && S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    return reader.errorString().toStdString();
}

// The message box names the file as the program spells it; this line gives the real path and
// the reason, once per file and reason, since buttons reload their pictures at every mouse move.
void ReportOnce(const std::filesystem::path& path, const std::string& reason)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::string line = "cannot load picture ";
    line.append(path.string()).append(": ").append(reason);
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(line).second)
            return;
    }
    std::cerr << program_invocation_short_name << ": " << line << std::endl;
}

// A regular file only: a FIFO or a device is never waited on (Qt's reader then gives the reason).
std::optional<QImage> ReadBitmapFile(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd.Valid() ? ReadPlainBitmap(fd.Get()) : std::nullopt;
}

bool IsBitmapName(const std::filesystem::path& path)
{
    return QString::fromStdString(path.extension().string()).compare(".bmp", Qt::CaseInsensitive) == 0;
}

}  // namespace

QImage LoadPictureFile(std::string_view systemPath)
{
    const std::filesystem::path path = ResolvePath(systemPath);
    if (IsBitmapName(path))
        if (std::optional<QImage> picture = ReadBitmapFile(path))
            return *picture;
    QImageReader reader(QString::fromStdString(path.string()));
    // Bitmaps are read by Qt itself; naming the format spares loading every image plugin (and
    // their libraries) just to ask them, which is most of the cost of the first picture.
    if (IsBitmapName(path)) {
        reader.setFormat("bmp");
        reader.setAutoDetectImageFormat(false);
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        ReportOnce(std::filesystem::absolute(path), FailureReason(path, reader));
        throw PictureFileError("Cannot open file \"" + std::string(systemPath) + "\". " +
                               reader.errorString().toStdString());
    }
    return picture;
}

}  // namespace platform
