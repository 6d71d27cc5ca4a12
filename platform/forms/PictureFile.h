// Loading a picture file named the system's way (".\Image\Exit-1.bmp"), as the form library's
// picture LoadFromFile did: a missing or unreadable file raises an exception.
#pragma once

#include <QImage>

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class PictureFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resolved against the current directory, letter case ignored; read afresh at every call.
QImage LoadPictureFile(std::string_view systemPath);

}  // namespace platform
