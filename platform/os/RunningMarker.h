// A file that says a program is running: made at start, removed by an orderly close, so a later
// start can tell that a run ended some other way. It lives in the user's state folder, which the
// program can write even when its settings file cannot be.
#pragma once

#include <filesystem>

namespace platform {

class RunningMarker {
public:
    explicit RunningMarker(std::filesystem::path path) : Path(std::move(path)) {}

    // Whether the marker is there (also when it is a file we could not read or replace).
    bool Present() const;
    // Makes the marker (and its folder, private to the user). Says on standard error when it
    // cannot, once per reason.
    void Create() const;
    void Remove() const;

    const std::filesystem::path& Where() const { return Path; }

private:
    std::filesystem::path Path;
};

}  // namespace platform
