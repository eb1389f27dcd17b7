// The pane models' shared vocabulary: accents, chips, strips and button roles.

#include <gtest/gtest.h>

#include "Models/PaneVocabulary.h"

namespace melko {
namespace {

// Checks both directions for each role, value to text and text to value, so a spelling changed on
// one side fails. The near misses after the loop must give no role at all.
TEST(PaneVocabulary, RawValuesAreExact) {
    const std::pair<PaneButtonRole, const char*> roles[] = {
        {PaneButtonRole::refresh, "refresh"},
        {PaneButtonRole::play, "play"},
        {PaneButtonRole::stop, "stop"},
        {PaneButtonRole::record, "record"},
        {PaneButtonRole::autoEnable, "autoEnable"},
        {PaneButtonRole::scanForSession, "scanForSession"},
        {PaneButtonRole::reset, "reset"},
    };
    for (const auto& [role, raw] : roles) {
        EXPECT_EQ(rawValue(role), raw);
        EXPECT_EQ(paneButtonRoleFromRawValue(raw), role);
    }
    // A wrong first capital, a lost inner capital, empty text and a trailing space: a lookup that
    // folded case or trimmed would accept one of these.
    for (const char* other : {"Refresh", "autoenable", "", "reset "})
        EXPECT_EQ(paneButtonRoleFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(paneAccentFromRawValue("accent"), PaneAccent::accent);
    EXPECT_EQ(paneAccentFromRawValue("Accent"), std::nullopt);
}

TEST(PaneVocabulary, ValuesCompareOverEveryField) {
    // The two chips differ in accent alone, so an equality that skipped the accent would fail. The
    // outer parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_NE((PaneChip{"Tempo", "120", PaneAccent::info}), (PaneChip{"Tempo", "120", PaneAccent::accent}));
    EXPECT_EQ((PaneChip{"Tempo", "120", PaneAccent::info}), (PaneChip{"Tempo", "120", PaneAccent::info}));
    EXPECT_NE((PaneInfoStrip{"a", "b", PaneAccent::info}), (PaneInfoStrip{"a", "b", PaneAccent::error}));
    EXPECT_NE((PaneButton{PaneButtonRole::play, "Play", false}), (PaneButton{PaneButtonRole::play, "Play", true}));
}

}  // namespace
}  // namespace melko
