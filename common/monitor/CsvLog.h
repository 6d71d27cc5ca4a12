// The CSV log: a header, then one row per sample, each row handed to the kernel in one write as
// soon as it is made, so a killed logger loses at most the row it was writing. At the size limit
// the file moves to "<name>.1" (replacing an older one) and a fresh file with its header begins;
// several loggers may share one file.
#pragma once

#include "Sample.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace monitor {

// memory_mhz is the clock the board runs at; memory_doubled_mhz twice that, the figure the
// utilities show on boards outside their supported list. New columns go at the end, so readers
// of the earlier columns, by name or by place, keep working.
inline constexpr const char* kCsvHeader =
    "time,core_mhz,memory_mhz,temperature_c,fan_percent,core_v,memory_v,mode,memory_doubled_mhz,power_w,"
    "power_limit_w,offset_mv\n";
inline constexpr std::uintmax_t kDefaultCsvLimit = 16u << 20;

// Empty fields for values that could not be read; the mode quoted when it needs it.
std::string CsvRow(const Sample& sample);

class CsvLog {
public:
    CsvLog() = default;
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // Appends to an existing log (a header only when the file is empty; a row left unfinished
    // by an earlier run is ended first). A symbolic link is not followed. Error text, or empty.
    std::string Open(const std::filesystem::path& file, std::uintmax_t sizeLimit = kDefaultCsvLimit);
    // False (and the log closed, LastError saying why) when a row cannot be written whole; what
    // was written of it is taken back.
    bool Append(const Sample& sample);
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    const std::filesystem::path& File() const { return Path; }
    std::string LastError() const { return Error; }

private:
    bool OpenFile();
    bool WriteRow(const std::string& bytes);
    void TakeBack(std::uintmax_t written);
    bool RotateIfFull(std::size_t rowSize);
    bool PathNamesOpenFile() const;

    std::filesystem::path Path;
    std::uintmax_t Limit = kDefaultCsvLimit;
    int Fd = -1;
    std::string Error;
};

}  // namespace monitor
