// korvoudf entry points called as the engine calls them: every argument by reference, a SQL
// NULL as a null pointer.
#include <ibase.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "udf_test_support.h"

using udftest::cp1251;
using udftest::korvoudf;

namespace {

using MultDoubleFn = double (*)(const double *, const double *);
using Round100Fn = double (*)(const double *);
using GetCAFullAddrFn = char *(*)(const char *, const char *, const char *);
using DateFn = char *(*)(const ISC_TIMESTAMP *, char *);

// The pointer leads into the caller's optional, so that optional must outlive the call it is
// passed to.
const double *ptr(const std::optional<double> &v)
{
    return v ? &*v : nullptr;
}

struct MultCase {
    std::optional<double> a, b;
    double expected;
};

TEST(KorvoUdfMultDouble, MultipliesAndTreatsNullAsZero)
{
    const auto md = korvoudf().entry<MultDoubleFn>("MultDouble");
    // Results are compared exactly, without a tolerance. That is why the third case expects the
    // product 0.1 * 3.0, which as a double is slightly more than 0.3.
    const MultCase cases[] = {
        {2.0, 3.0, 6.0},
        {-1.5, 2.0, -3.0},
        {0.1, 3.0, 0.1 * 3.0},
        {std::nullopt, 2.0, 0.0},
        {2.0, std::nullopt, 0.0},
        {std::nullopt, std::nullopt, 0.0},
    };
    for (const auto &c : cases) {
        const double r = md(ptr(c.a), ptr(c.b));
        EXPECT_FALSE(std::isnan(r));
        // NAN appears here just to mark a null argument in the failure message; it is never passed
        // to the function.
        EXPECT_EQ(r, c.expected) << "a=" << (c.a ? *c.a : NAN) << " b=" << (c.b ? *c.b : NAN);
    }
}

struct RoundCase {
    std::optional<double> x;
    double expected;
};

TEST(KorvoUdfRound100, RoundsHalvesAwayFromZeroLikeTheClient)
{
    const auto r100 = korvoudf().entry<Round100Fn>("Round100");
    // 2.125 and 0.125 are exact in binary, so they are true ties: 212.5 goes to 213 and 12.5 to
    // 13, where rounding halves to even would give 212 and 12. For 1e307 the product with 100 is
    // beyond the largest double, about 1.8e308.
    const RoundCase cases[] = {
        {2.125, 2.13},
        {-2.125, -2.13},
        // 1.005 is 1.00499999999999989... in binary; the client gets 1.00 and so must we.
        {1.005, 1.00},
        {-1.005, -1.00},
        {2.675, 2.68}, // stored as 2.67499..., but the product rounds to exactly 267.5
        {0.125, 0.13},
        {1234.5649, 1234.56},
        {99999999.995, 100000000.0},
        {0.0, 0.0},
        {std::nullopt, 0.0},
        // Far beyond any amount: must come back unchanged instead of turning into infinity.
        {1e307, 1e307},
        {-1e307, -1e307},
    };
    for (const auto &c : cases) {
        const double r = r100(ptr(c.x));
        EXPECT_EQ(r, c.expected) << "x=" << (c.x ? *c.x : NAN);
    }
}

TEST(KorvoUdfRound100, NeverReturnsNegativeZero)
{
    const auto r100 = korvoudf().entry<Round100Fn>("Round100");
    // The negative inputs are those that round to zero from below: -0.004999 times 100 is -0.4999,
    // which rounds to -0.0.
    for (const double x : {-0.0, -0.001, -0.004999, 0.004}) {
        const double r = r100(&x);
        EXPECT_EQ(r, 0.0) << x;
        // -0.0 == 0.0 holds, so the comparison above cannot tell them apart and the sign bit is
        // checked separately.
        EXPECT_FALSE(std::signbit(r)) << x << " would print as -0,00";
    }
}

// The fields follow the argument order, city first, while the expected text puts the region first.
struct AddrCase {
    const char *city, *region, *address; // UTF-8 here, passed as WIN1251
    const char *expected;
};

// Copies the result into a std::string before freeing it, so callers own nothing. A null result
// fails the check but still returns an empty string, and free() accepts the null.
std::string fullAddr(const char *city, const char *region, const char *address)
{
    const auto fn = korvoudf().entry<GetCAFullAddrFn>("GetCAFullAddr");
    char *r = fn(city, region, address);
    EXPECT_NE(r, nullptr);
    std::string s = r ? r : "";
    std::free(r); // ib_util_malloc memory, which the engine frees with free()
    return s;
}

TEST(KorvoUdfFullAddress, JoinsNonEmptyTrimmedPartsRegionCityAddress)
{
    const AddrCase cases[] = {
        {"Москва", "Московская обл.", "ул. Ленина, д. 1", "Московская обл., Москва, ул. Ленина, д. 1"},
        {"", "Московская обл.", "ул. Ленина, д. 1", "Московская обл., ул. Ленина, д. 1"},
        {"Москва", "", "ул. Ленина, д. 1", "Москва, ул. Ленина, д. 1"},
        {"Москва", "Московская обл.", "", "Московская обл., Москва"},
        {"", "", "ул. Ленина, д. 1", "ул. Ленина, д. 1"},
        {"  Тверь\t", "   ", " пр. Мира  ", "Тверь, пр. Мира"},
        {nullptr, "Тверская обл.", nullptr, "Тверская обл."},
        {"", "", "", ""},
        {" ", "\t", "\r\n", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        // The converted strings are kept in locals because the call receives pointers into them.
        // For a null part the local stays empty and unused: the null pointer itself is passed, so
        // null and "" are tested as separate inputs.
        const std::string city = c.city ? cp1251(c.city) : "";
        const std::string region = c.region ? cp1251(c.region) : "";
        const std::string address = c.address ? cp1251(c.address) : "";
        EXPECT_EQ(fullAddr(c.city ? city.c_str() : nullptr, c.region ? region.c_str() : nullptr,
                           c.address ? address.c_str() : nullptr),
                  cp1251(c.expected))
            << c.expected;
    }
}

TEST(KorvoUdfFullAddress, TruncatesToTheResultSize)
{
    // Region and city are written directly as single WIN1251 bytes. With their separators they
    // take 99 + 2 + 99 + 2 = 202 bytes, which leaves 52 of the 254 for the address.
    const std::string region(99, '\xF0'); // р
    const std::string city(99, '\xE3');   // г
    const std::string address = "ул. " + std::string(250, 'x');
    const std::string r = fullAddr(city.c_str(), region.c_str(), address.c_str());
    ASSERT_EQ(r.size(), 254u); // CSTRING(255) with its NUL
    EXPECT_EQ(r.substr(0, 202), region + ", " + city + ", ");
    EXPECT_EQ(r.back(), 'x');
}

TEST(KorvoUdfFullAddress, TruncationDropsTrailingSeparatorAndBlanks)
{
    const std::string region(99, 'R');
    const std::string city(99, 'C');
    // The cut at 254 bytes falls inside the run of ", " after 48 address characters.
    const std::string address = std::string(48, 'a') + ",  ,  " + std::string(100, 'b');
    // The text before the address takes 202 bytes and the 48 letters bring it to 250. The cut at
    // 254 therefore keeps four more bytes, a comma, two blanks and a comma, and all four have to
    // go.
    const std::string r = fullAddr(city.c_str(), region.c_str(), address.c_str());
    EXPECT_EQ(r, region + ", " + city + ", " + std::string(48, 'a'));
}

TEST(KorvoUdfFullAddress, ReadsUnterminatedPartsOnlyWithinTheirDeclaredSize)
{
    // Exactly the CSTRING sizes on the heap, with no NUL: a read past them is caught by
    // valgrind or the sanitizers.
    std::vector<char> city(100, 'c'), region(100, 'r'), address(255, 'a');
    const std::string r = fullAddr(city.data(), region.data(), address.data());
    // Two full parts of 100 bytes and two separators make 204, so 50 bytes of the address fit.
    EXPECT_EQ(r.size(), 254u);
    EXPECT_EQ(r.substr(0, 100), std::string(100, 'r'));
}

// ISC_TIME counts ten-thousandths of a second, so a day has 864000000 of them and 863999999 is the
// last one before midnight.
struct DateCase {
    ISC_DATE days; // since 17 Nov 1858
    ISC_TIME time;
    const char *shortForm;
    const char *longForm; // UTF-8 here, WIN1251 from the module
};

std::string callDate(const char *entry, const ISC_TIMESTAMP *ts)
{
    const auto fn = korvoudf().entry<DateFn>(entry);
    char out[255];
    // The filler holds no zero byte, so a NUL found afterwards must have been written by the
    // function.
    std::memset(out, '#', sizeof out);
    char *r = fn(ts, out);
    EXPECT_EQ(r, out) << entry << " must return the caller's buffer";
    EXPECT_NE(std::memchr(out, '\0', sizeof out), nullptr) << entry;
    // The length is bounded because a missing NUL only fails the check above and does not stop the
    // test. In that case the returned string is 255 characters long.
    return std::string(out, strnlen(out, sizeof out));
}

TEST(KorvoUdfDates, FormatsShortAndLongRussianForms)
{
    // The short form pads the day to two digits and the long form does not, while both pad the
    // year to four, as in 0001. Day numbers below zero are dates before 17 November 1858.
    const DateCase cases[] = {
        {61391, 0, "17.12.2026", "17 декабря 2026 г."},
        {60369, 0, "29.02.2024", "29 февраля 2024 г."},
        {51603, 0, "29.02.2000", "29 февраля 2000 г."},
        {15078, 0, "28.02.1900", "28 февраля 1900 г."},
        {15079, 0, "01.03.1900", "1 марта 1900 г."}, // 1900 has no 29 February
        {15018, 863999999, "30.12.1899", "30 декабря 1899 г."}, // the time part is ignored
        {1, 0, "18.11.1858", "18 ноября 1858 г."},
        {-1, 0, "16.11.1858", "16 ноября 1858 г."},
        {-678575, 0, "01.01.0001", "1 января 0001 г."},
        {2973483, 0, "31.12.9999", "31 декабря 9999 г."},
    };
    for (const auto &c : cases) {
        const ISC_TIMESTAMP ts{c.days, c.time};
        EXPECT_EQ(callDate("DateToStr", &ts), c.shortForm) << c.days;
        EXPECT_EQ(callDate("LDate", &ts), cp1251(c.longForm)) << c.days;
    }
}

TEST(KorvoUdfDates, UsesGenitiveMonthNames)
{
    // The first day of each month of 2026.
    const ISC_DATE firstDays[12] = {61041, 61072, 61100, 61131, 61161, 61192,
                                    61222, 61253, 61284, 61314, 61345, 61375};
    const char *names[12] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                             "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
    // Consecutive entries differ by the length of the month: 61041 + 31 = 61072 is 1 February.
    // December starts at 61375, and 16 days later comes the 61391 of the previous test, 17
    // December.
    for (int m = 0; m < 12; ++m) {
        const ISC_TIMESTAMP ts{firstDays[m], 0};
        EXPECT_EQ(callDate("LDate", &ts), cp1251(std::string("1 ") + names[m] + " 2026 г."));
        char expectedShort[16];
        std::snprintf(expectedShort, sizeof expectedShort, "01.%02d.2026", m + 1);
        EXPECT_EQ(callDate("DateToStr", &ts), expectedShort);
    }
}

TEST(KorvoUdfDates, NullGivesEmptyTextAndExtremesStayInTheBuffer)
{
    // The engine passes a SQL NULL date as a zeroed timestamp (day 0 = 17.11.1858), or as a
    // null pointer when declared with NULL: both must print nothing.
    const ISC_TIMESTAMP zero{0, 0};
    // One hour past midnight on day 0: the day alone decides that the date counts as NULL,
    // whatever the time part holds.
    const ISC_TIMESTAMP zeroDayWithTime{0, 36000000};
    // The cast gives the bare nullptr the same type as the other two, without which the list's
    // element type could not be deduced.
    for (const ISC_TIMESTAMP *ts : {static_cast<const ISC_TIMESTAMP *>(nullptr), &zero, &zeroDayWithTime}) {
        EXPECT_EQ(callDate("DateToStr", ts), "");
        EXPECT_EQ(callDate("LDate", ts), "");
    }
    // No particular text is expected for these days, only that it ends inside the buffer. callDate
    // returns 255 characters when no NUL was written, so a size below 255 proves the terminator is
    // there.
    for (const ISC_DATE days : {INT_MIN, INT_MAX}) {
        const ISC_TIMESTAMP ts{days, 0};
        EXPECT_LT(callDate("DateToStr", &ts).size(), 255u);
        EXPECT_LT(callDate("LDate", &ts).size(), 255u);
    }
}

} // namespace
