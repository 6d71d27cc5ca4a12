// The CSV log: a header, then one row per sample, each row handed to the kernel in one write as
// soon as it is made, so a killed logger loses at most the row it was writing. At the size limit
// the file moves to "<name>.1" (replacing an older one) and a fresh file with its header begins.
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

    // Appends to an existing log (a header only when the file is empty). Error text, or empty.
    std::string Open(const std::filesystem::path& file, std::uintmax_t sizeLimit = kDefaultCsvLimit);
    // False (and the log closed) when a row cannot be written.
    bool Append(const Sample& sample);
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    const std::filesystem::path& File() const { return Path; }
    std::string LastError() const { return Error; }

private:
    bool OpenFile();
    bool WriteAll(const std::string& bytes);
    bool Rotate();

    std::filesystem::path Path;
    std::uintmax_t Limit = kDefaultCsvLimit;
    std::uintmax_t Size = 0;
    int Fd = -1;
    std::string Error;
};

}  // namespace monitor
