// Gravik.ini as the build installs it into the program folder.
#include <QFile>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Plain reading: "[name]" lines open a section, "key=value" lines fill it. Duplicates are errors.
Sections ReadIni(const QByteArray& text, std::vector<std::string>& problems)
{
    Sections sections;
    std::string current;
    // Splitting on '\n' and trimming each piece also removes the '\r' of CRLF lines and any
    // surrounding blanks.
    for (const QByteArray& raw : text.split('\n')) {
        const std::string line = raw.trimmed().toStdString();
        if (line.empty())
            continue;
        // Only a line that both starts with '[' and ends with ']' is a header. A line such as "[S]
        // x" falls through and is reported as a stray line.
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            if (sections.count(current))
                problems.push_back("section twice: " + current);
            // Creates the section even when no key follows it, so an empty section still counts
            // toward the totals.
            sections[current];
            continue;
        }
        const auto equals = line.find('=');
        // A line before the first header, or one without '=' (such as "; note"), is recorded as a
        // problem.
        if (current.empty() || equals == std::string::npos) {
            problems.push_back("stray line: " + line);
            continue;
        }
        const std::string key = line.substr(0, equals);
        // emplace keeps the first value and returns false for a repeated key, which is then
        // recorded as a problem.
        if (!sections[current].emplace(key, line.substr(equals + 1)).second)
            problems.push_back("key twice: " + current + "." + key);
    }
    return sections;
}

const std::vector<std::string> Languages = {"ENU", "CHT", "CHS", "DEU", "ESP", "FRA",
                                            "ITA", "JPN", "KOR", "NLD", "PTB"};
const std::vector<std::string> HintKeys = {
    "Exit", "Reset", "Save", "Open", "Auto", "Test", "Boot", "GPU", "Memory",  // both utilities
    "VTest", "DefaultMode", "SavingMode", "FuzzyMode", "UserMode", "GPUVoltage", "GPUClock",
    "MEMClock", "MEMVoltage", "GPUtemperature", "GPUClockDown"};

class InstalledSettings : public testing::Test {
protected:
    void SetUp() override
    {
        QFile file(GVK_DIST_DIR "/Gravik.ini");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text = file.readAll();
        sections = ReadIni(text, problems);
    }

    QByteArray text;
    Sections sections;
    std::vector<std::string> problems;
};

TEST_F(InstalledSettings, IsWellFormedUtf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(text);
    EXPECT_FALSE(decoder.hasError());
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));  // a byte-order mark would spoil the first section name
    // The message after << is only built when the check fails, so front() is read only when
    // problems holds an entry.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST_F(InstalledSettings, EveryLanguageHasEveryHintTranslated)
{
    ASSERT_TRUE(sections.count("ENU"));
    const auto& english = sections.at("ENU");
    for (const std::string& language : Languages) {
        ASSERT_TRUE(sections.count(language)) << language;
        const auto& hints = sections.at(language);
        // Equal counts, together with each hint key being present, mean that a language holds
        // exactly the hint keys and nothing else.
        EXPECT_EQ(hints.size(), HintKeys.size()) << language;
        for (const std::string& key : HintKeys) {
            ASSERT_TRUE(hints.count(key)) << language << "." << key;
            EXPECT_FALSE(hints.at(key).empty()) << language << "." << key;
            if (language != "ENU") {
                // A hint that is equal to the English text counts as untranslated.
                EXPECT_NE(hints.at(key), english.at(key)) << language << "." << key << " left in English";
            }
        }
    }
}

TEST_F(InstalledSettings, HoldsTheSavingModeVoltagesAndNothingTheProgramsWrite)
{
    ASSERT_TRUE(sections.count("Save"));
    const auto& save = sections.at("Save");
    // Exactly two keys are allowed, so no value that the programs write can sit in [Save].
    ASSERT_EQ(save.size(), 2u);
    for (const char* key : {"GPUVoltage", "MEMVoltage"}) {
        ASSERT_TRUE(save.count(key)) << key;
        bool number = false;
        const double code = QString::fromStdString(save.at(key)).toDouble(&number);
        EXPECT_TRUE(number) << key;
        EXPECT_GE(code, 0) << key;
        EXPECT_LE(code, 63) << key;
    }
    // The file holds the eleven language sections plus [Save], and no other sections.
    EXPECT_EQ(sections.size(), Languages.size() + 1);
}

}  // namespace
