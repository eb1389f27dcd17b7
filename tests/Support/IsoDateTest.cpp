/*
 * Checks that date and UUID texts are read strictly and written in one fixed form. Most cases
 * parse a text into an optional, then write the value back or compare it with another parse, so a
 * fault in either direction shows. Refused texts must give an empty optional.
 */
#include <gtest/gtest.h>

#include "Support/IsoDate.h"
#include "Support/UuidText.h"

using namespace melko;

TEST(IsoDate, ReadsInternetDateTimesOnly) {
    const auto base = parseIsoDate("2025-03-01T12:34:56Z");
    ASSERT_TRUE(base);
    EXPECT_EQ(isoDateText(*base), "2025-03-01T12:34:56Z");
    // Offsets are taken off to reach UTC: 13:34:56 less 1:00, and 07:04:56 plus 5:30, are both
    // 12:34:56.
    EXPECT_EQ(parseIsoDate("2025-03-01T13:34:56+01:00"), base);
    EXPECT_EQ(parseIsoDate("2025-03-01T07:04:56-05:30"), base);
    EXPECT_EQ(isoDateText(*parseIsoDate("2024-02-29T00:00:00Z")), "2024-02-29T00:00:00Z");
    EXPECT_EQ(isoDateText(*parseIsoDate("1969-12-31T23:59:59Z")), "1969-12-31T23:59:59Z");
    for (const char* bad : {"", "2025-03-01", "2025-03-01T12:34:56", "2025-03-01T12:34:56.123Z", "2025-02-29T00:00:00Z",
                            "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01 12:34:56Z",
                            "2025-03-01T12:34:56+0100", "２０２５-03-01T12:34:56Z", "2025-03-01T12:34:56Zjunk"})
        EXPECT_FALSE(parseIsoDate(bad)) << bad;
}

// Years 0000 to 9999 as other programs write them: the zero time of many ("0001-01-01"),
// and dates past the nanosecond clock's end in 2262. Each is read and written as it was.
TEST(IsoDate, EveryYearOfFourDigitsReadsAndWritesAsItWas) {
    // The 1677 and 2262 times lie just outside a signed 64-bit count of nanoseconds from 1970,
    // which runs from 00:12:43.145 to 23:47:16.854 on those days.
    for (const char* text :
         {"0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "1600-02-29T12:00:00Z", "1677-09-21T00:12:43Z",
          "2262-04-11T23:47:17Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        const auto time = parseIsoDate(text);
        ASSERT_TRUE(time) << text;
        EXPECT_EQ(isoDateText(*time), text);
    }
    EXPECT_LT(*parseIsoDate("0001-01-01T00:00:00Z"), *parseIsoDate("1970-01-01T00:00:00Z"));
    EXPECT_LT(*parseIsoDate("2262-04-11T23:47:17Z"), *parseIsoDate("2263-01-01T00:00:00Z"));
    EXPECT_EQ(isoDateText(*parseIsoDate("0001-01-01T01:30:00+01:30")), "0001-01-01T00:00:00Z");
    // An offset that takes the time past either end would be written as another form: refused.
    EXPECT_FALSE(parseIsoDate("0000-01-01T00:30:00+01:00"));
    // 23:30 plus an hour is 00:30 on 1 January 10000, a year of five digits.
    EXPECT_FALSE(parseIsoDate("9999-12-31T23:30:00-01:00"));
}

TEST(IsoDate, WritingDropsFractionsOfASecond) {
    const auto time = *parseIsoDate("2025-03-01T12:34:56Z") + std::chrono::milliseconds(999);
    EXPECT_EQ(isoDateText(time), "2025-03-01T12:34:56Z");
    // Half a second before 1970 must round down to 23:59:59; cutting toward zero would write
    // 1970-01-01T00:00:00Z.
    const auto before = *parseIsoDate("1969-12-31T23:59:59Z") + std::chrono::milliseconds(500);
    EXPECT_EQ(isoDateText(before), "1969-12-31T23:59:59Z");
}

TEST(UuidText, StrictHyphenatedForm) {
    const auto id = parseUuid("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(id);
    EXPECT_EQ(uuidText(*id), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // Hex digits of either case read as the same id; writing gives capitals.
    EXPECT_EQ(parseUuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), id);
    EXPECT_TRUE(parseUuid("00000000-0000-0000-0000-000000000000"));
    for (const char* bad : {"", "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D",
                            "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D0"})
        EXPECT_FALSE(parseUuid(bad)) << bad;
}
