/*
 * Checks the conversions between fader position and decibels at chosen points, then against each
 * other from -80 to 6 dB. Silence is an empty optional on the decibel side and 0.0 on the fader
 * side.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "Tools/FaderConversion.h"

using namespace melko;

TEST(FaderConversion, FaderToDbAtTheMarkedPoints) {
    struct Case {
        double fader;
        std::optional<double> db;
    };
    const Case cases[] = {
        {0.0, std::nullopt}, {-0.5, std::nullopt}, {0.85, 0.0},    {1.0, 6.0},   {1.2, 6.0},   {0.395, -18.2},
        {0.7, -6.0},         {0.55, -12.0},        {0.001, -76.4}, {0.3, -24.2}, {0.2, -34.4}, {0.02, -63.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fader);
        const auto db = faderToDb(c.fader);
        // Stops before the dereference below could touch an empty optional: past this line, db has
        // a value whenever c.db has one.
        ASSERT_EQ(db.has_value(), c.db.has_value());
        if (c.db) {
            EXPECT_DOUBLE_EQ(*db, *c.db);
        }
    }
    EXPECT_FALSE(faderToDb(std::numeric_limits<double>::quiet_NaN()));
}

TEST(FaderConversion, DbToFaderAtTheMarkedPoints) {
    EXPECT_EQ(dbToFader(std::nullopt), 0.0);
    EXPECT_EQ(dbToFader(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(dbToFader(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_DOUBLE_EQ(dbToFader(6.0), 1.0);
    EXPECT_EQ(dbToFader(6.5), 1.0);
    EXPECT_EQ(dbToFader(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_DOUBLE_EQ(dbToFader(0.0), 0.85);
    EXPECT_DOUBLE_EQ(dbToFader(-6.0), 0.7);
    EXPECT_DOUBLE_EQ(dbToFader(-18.2), 0.395);
    EXPECT_NEAR(dbToFader(-60.0), 0.033976, 1e-6);
    EXPECT_NEAR(dbToFader(-80.0), 0.000433, 1e-6);
    EXPECT_GT(dbToFader(-400.0), 0.0);  // never 0 for a finite level
}

TEST(FaderConversion, EveryTenthOfADecibelSurvivesTheRoundTrip) {
    // Counting whole tenths avoids the error that adding 0.1 repeatedly would pile up: -182 / 10.0
    // is the same double as the literal -18.2.
    for (int tenths = -800; tenths <= 60; ++tenths) {
        const double db = tenths / 10.0;
        const auto back = faderToDb(dbToFader(db));
        ASSERT_TRUE(back) << db;
        EXPECT_DOUBLE_EQ(*back, db) << "level " << db << " via fader " << dbToFader(db);
    }
}
