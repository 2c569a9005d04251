// The installer reads the file version from the library bytes without loading the library;
// these tests read the files the same way.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "udf_test_support.h"

namespace {

// Must stay identical to the prefix that UDF_VERSION_RECORD writes; the colon belongs to it, so
// the first key starts right behind it.
const std::string kMagic = "DILERIX-VERSIONINFO:";

// A file that cannot be opened records a failure and yields an empty string, in which the search
// for the magic finds nothing.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// key=value pairs separated by ';' up to the NUL, as the reader parses them.
std::map<std::string, std::string> parseRecord(const std::string &bytes, size_t at)
{
    const size_t begin = at + kMagic.size();
    // Without a NUL this is npos: the failure is recorded and substr below takes the rest of the
    // file.
    const size_t end = bytes.find('\0', begin);
    EXPECT_NE(end, std::string::npos);
    std::map<std::string, std::string> fields;
    std::istringstream pairs(bytes.substr(begin, end - begin));
    for (std::string pair; std::getline(pairs, pair, ';');) {
        const size_t eq = pair.find('=');
        EXPECT_NE(eq, std::string::npos) << pair;
        // "LanguageKey=041904E3" has eq 11, giving key "LanguageKey" and value "041904E3".
        fields[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return fields;
}

TEST(UdfVersionRecord, EveryInstalledFileCarriesIt)
{
    for (const char *file : {"korvoudf.so", "korvoudf.dll", "xpath.so", "xpath.dll"}) {
        SCOPED_TRACE(file);
        const std::string bytes = readFile(udftest::modulePath(file));
        const size_t at = bytes.find(kMagic);
        // Fatal, unlike the other checks, because parseRecord needs a real offset to add the
        // magic's length to.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(bytes.find(kMagic, at + 1), std::string::npos) << "a second record would be ambiguous";
        const auto fields = parseRecord(bytes, at);
        // at() throws when the key is absent, which fails the test instead of comparing an empty
        // default.
        EXPECT_EQ(fields.at("FileVersion"), "3.1.0.0");
        EXPECT_EQ(fields.at("LanguageKey"), "041904E3");
        EXPECT_EQ(fields.at("CompanyName"), "Norvalis");
        EXPECT_EQ(fields.at("ProductName"), "Dilerix");
        EXPECT_FALSE(fields.at("FileDescription").empty());
        // A field added to UDF_VERSION_RECORD has to be counted here too.
        EXPECT_EQ(fields.size(), 5u);
    }
}

TEST(UdfVersionRecord, DllNamesAreCopiesOfTheBuiltLibraries)
{
    EXPECT_EQ(readFile(udftest::modulePath("korvoudf.dll")), readFile(udftest::modulePath("korvoudf.so")));
    EXPECT_EQ(readFile(udftest::modulePath("xpath.dll")), readFile(udftest::modulePath("xpath.so")));
}

TEST(UdfExports, EntryPointsAreExported)
{
    // raw() returns null where entry() would throw, so one run reports each missing name.
    const auto &k = udftest::korvoudf();
    for (const char *name : {"MultDouble", "Round100", "GetCAFullAddr", "DateToStr", "LDate"})
        EXPECT_NE(k.raw(name), nullptr) << name;
    EXPECT_NE(udftest::xpathModule().raw("XPath1"), nullptr);
}

} // namespace
