/*
 * Checks that results are kept under a fresh upper-case id for ten minutes and that at most one
 * hundred are held. The track references given along with a result live and expire with it.
 */
#include <QString>

#include <gtest/gtest.h>

#include "Analyzer/ResultCache.h"

using namespace melko;

namespace {

struct Fixture {
    // The cache reads this field through a lambda that captures the fixture, so a test moves time
    // by changing f.now. A copied fixture would go on reading the clock of the first one.
    std::chrono::system_clock::time_point now{std::chrono::hours(500000)};
    ResultCache cache{[this] { return now; }};
};

CrossTrackCollision result(const std::string& summary) {
    CrossTrackCollision c;
    c.summary = summary;
    return c;
}

}  // namespace

TEST(ResultCache, EntriesExpireAtTenMinutes) {
    Fixture f;
    const std::string id = f.cache.store(result("a"), {{"Kick", TrackRef{"track", 1}}});
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id).toUpper().toStdString(), id);
    EXPECT_NE(f.cache.store(result("b"), {}), id);
    f.now += std::chrono::seconds(599);
    EXPECT_EQ(f.cache.get(id)->summary, "a");
    EXPECT_EQ(f.cache.getDisambiguation(id).at("Kick"), (TrackRef{"track", 1}));
    // 599 + 1 seconds is exactly the limit, and an entry of that age is already gone.
    f.now += std::chrono::seconds(1);
    EXPECT_FALSE(f.cache.get(id));
    EXPECT_TRUE(f.cache.getDisambiguation(id).empty());
    EXPECT_EQ(f.cache.size(), 0u);
}

TEST(ResultCache, KeepsAtMostOneHundredAndClears) {
    Fixture f;
    const std::string first = f.cache.store(result("0"), {});
    for (int i = 1; i < 100; ++i) {
        // Distinct times make the first entry clearly the oldest. The whole run takes one second,
        // so a missing entry was pushed out by the limit and did not expire.
        f.now += std::chrono::milliseconds(10);
        f.cache.store(result(std::to_string(i)), {});
    }
    f.now += std::chrono::milliseconds(10);
    const std::string last = f.cache.store(result("100"), {});
    EXPECT_EQ(f.cache.size(), 100u);
    EXPECT_FALSE(f.cache.get(first));
    EXPECT_TRUE(f.cache.get(last));
    f.cache.clear();
    EXPECT_FALSE(f.cache.get(last));
    EXPECT_TRUE(f.cache.get(f.cache.store(result("again"), {})));
    EXPECT_TRUE(f.cache.getDisambiguation("unknown").empty());
}
