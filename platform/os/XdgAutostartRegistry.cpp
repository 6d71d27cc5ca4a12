#include "XdgAutostartRegistry.h"

#include "SafeFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

namespace desktop_entry {

std::string EscapeString(const std::string& value)
{
    std::string result;
    for (char c : value) {
        switch (c) {
        case '\\': result += "\\\\"; break;
        case '\n': result += "\\n"; break;
        case '\t': result += "\\t"; break;
        case '\r': result += "\\r"; break;
        default: result += c;
        }
    }
    return result;
}

std::string UnescapeString(const std::string& fileValue)
{
    std::string result;
    for (std::size_t i = 0; i < fileValue.size(); ++i) {
        char c = fileValue[i];
        if (c != '\\' || i + 1 == fileValue.size()) {
            result += c;
            continue;
        }
        switch (char next = fileValue[++i]) {
        case 's': result += ' '; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case '\\': result += '\\'; break;
        // Not a string escape: left for the Exec quoting rules ("\$" written by hand).
        default: result += '\\'; result += next;
        }
    }
    return result;
}

std::string QuoteExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeString(quoted);
}

std::optional<std::string> FirstExecArgument(const std::string& fileValue)
{
    std::string line = UnescapeString(fileValue);
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return std::nullopt;
    std::string argument;
    bool quoted = line[i] == '"';
    if (quoted)
        ++i;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (quoted && c == '"')
            return argument;
        if (!quoted && (c == ' ' || c == '\t'))
            break;
        if (quoted && c == '\\' && i + 1 < line.size() &&
            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
            argument += line[++i];
        } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
            argument += line[++i];
        } else {
            argument += c;
        }
    }
    if (quoted)
        return std::nullopt;  // no closing quote
    return argument;
}

}  // namespace desktop_entry

namespace {

// A value name becomes a file name, so it must stay inside the folder.
bool IsValueName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Control characters other than those the string escapes cover cannot be stored in an entry.
bool IsStorable(const std::string& data)
{
    if (data.empty())
        return false;
    for (unsigned char c : data) {
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F)
            return false;
    }
    return true;
}

std::string Trim(std::string_view text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The keys of the "Desktop Entry" group; the first occurrence of a key wins.
std::map<std::string, std::string> ReadMainGroup(std::istream& in)
{
    std::map<std::string, std::string> keys;
    bool inMain = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        if (trimmed.front() == '[') {
            inMain = trimmed == "[Desktop Entry]";
            continue;
        }
        std::size_t equals = trimmed.find('=');
        if (!inMain || equals == std::string::npos)
            continue;
        keys.try_emplace(Trim(std::string_view(trimmed).substr(0, equals)),
                         Trim(std::string_view(trimmed).substr(equals + 1)));
    }
    return keys;
}

// The entry names the program it starts, so a session's list of start-up programs reads well;
// TryExec makes session managers skip it once the program is gone (uninstalled), and the icon is
// the one installed under the program's name in lower case.
std::string EntryText(const std::string& programPath)
{
    using namespace desktop_entry;
    const std::string program = fs::path(programPath).filename().string();
    std::string icon = program;
    std::transform(icon.begin(), icon.end(), icon.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << EscapeString(program.empty() ? programPath : program) << "\n"
         << "TryExec=" << EscapeString(programPath) << "\n"
         << "Exec=" << QuoteExecArgument(programPath) << "\n";
    if (!icon.empty())
        text << "Icon=" << EscapeString(icon) << "\n";
    // The program starts in its own folder, as it would from its Run value.
    std::size_t slash = programPath.rfind('/');
    if (slash != std::string::npos)
        text << "Path=" << EscapeString(slash == 0 ? "/" : programPath.substr(0, slash)) << "\n";
    return text.str();
}

// Writes the whole file under a temporary name and renames it over the old one, so a reader
// (the desktop at log-in) never sees half an entry.
bool WriteAtomically(const fs::path& file, const std::string& content)
{
    std::string temporary = file.string() + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (std::size_t written = 0; ok && written < content.size();) {
        ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), file.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

class AutostartKey final : public RegistryKey {
public:
    explicit AutostartKey(fs::path folder) : Folder(std::move(folder)) {}

    std::optional<std::string> QueryValue(const std::string& name) override
    {
        if (!IsValueName(name))
            return std::nullopt;
        fs::path file = EntryFile(name);
        std::error_code error;
        if (!fs::is_regular_file(file, error))
            return std::nullopt;
        std::ifstream in(file);
        if (!in)
            return std::nullopt;
        auto keys = ReadMainGroup(in);
        // A hidden entry is one the user removed at their level.
        if (keys["Hidden"] == "true")
            return std::nullopt;
        auto exec = keys.find("Exec");
        if (exec == keys.end())
            return std::nullopt;
        return desktop_entry::FirstExecArgument(exec->second);
    }

    bool SetValue(const std::string& name, const std::string& data) override
    {
        if (!IsValueName(name) || !IsStorable(data))
            return false;
        // The entry starts a program at every log-in: a link planted by someone else is not
        // written through.
        std::string refusal;
        std::optional<fs::path> target = WriteTargetOf(EntryFile(name), refusal);
        if (!target) {
            ReportOnce(refusal + "; the autostart entry is not written through it");
            return false;
        }
        return WriteAtomically(*target, EntryText(data));
    }

    bool DeleteValue(const std::string& name) override
    {
        if (!IsValueName(name))
            return false;
        std::error_code error;
        return fs::remove(EntryFile(name), error);
    }

private:
    fs::path Folder;

    fs::path EntryFile(const std::string& name) const { return Folder / (name + ".desktop"); }
};

}  // namespace

XdgAutostartRegistry::XdgAutostartRegistry(fs::path autostartFolder)
    : Folder(std::move(autostartFolder))
{
}

XdgAutostartRegistry::XdgAutostartRegistry()
    : XdgAutostartRegistry(AutostartFolder(ProcessEnvironment()))
{
}

fs::path XdgAutostartRegistry::AutostartFolder(const Environment& environment)
{
    return ConfigHome(environment) / "autostart";
}

std::unique_ptr<RegistryKey> XdgAutostartRegistry::OpenRunKey()
{
    std::error_code error;
    if (!fs::is_directory(Folder, error))
        return nullptr;
    return std::make_unique<AutostartKey>(Folder);
}

std::unique_ptr<RegistryKey> XdgAutostartRegistry::CreateRunKey()
{
    std::error_code error;
    fs::create_directories(Folder, error);
    if (!fs::is_directory(Folder, error))
        return nullptr;
    return std::make_unique<AutostartKey>(Folder);
}

}  // namespace platform
