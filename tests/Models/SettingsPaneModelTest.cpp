// The Settings screen's pane model and the provider sections' small rules.

#include <cmath>

#include <gtest/gtest.h>

#include "Models/Settings/ProviderSettingsText.h"
#include "Models/Settings/SettingsPaneModel.h"

namespace melko {
namespace {

// Each case goes through make() with a number of minutes and the privacy flag, and the finished
// texts are compared whole, so 300 must read "300 min" in both chips although the slider labels
// end at "2 hrs".
TEST(SettingsPaneModel, CacheReadoutsShowTheValueUnchanged) {
    struct Case {
        long long minutes;
        const char* text;
        // False for 10 minutes alone, the value the Default chip shows: there is nothing to go
        // back to.
        bool resetEnabled;
    };
    // Off the slider's grid or outside its range: shown as it is, never clamped.
    const Case cases[] = {{10, "10 min", false}, {5, "5 min", true}, {120, "120 min", true},
                          {1, "1 min", true},    {7, "7 min", true}, {300, "300 min", true}};
    for (const Case& c : cases) {
        const SettingsPaneModel m = SettingsPaneModel::make({c.minutes, true});
        EXPECT_EQ(m.cache.ttlChip, (PaneChip{"TTL", c.text, PaneAccent::accent}));
        EXPECT_EQ(m.cache.currentChip, (PaneChip{"Current", c.text, PaneAccent::success}));
        EXPECT_EQ(m.cache.defaultChip, (PaneChip{"Default", "10 min", PaneAccent::info}));
        EXPECT_EQ(m.cache.resetEnabled, c.resetEnabled) << c.minutes;
        EXPECT_EQ(m.cache.sliderMinLabel, "5 min");
        EXPECT_EQ(m.cache.sliderMaxLabel, "2 hrs");
        // The expected button is the same for all six cases, so the enabled state travels in
        // resetEnabled and not in the button.
        EXPECT_EQ(m.cache.resetButton, (PaneButton{PaneButtonRole::reset, "Reset", false}));
    }
    const SettingsPaneModel m = SettingsPaneModel::make({10, false});
    EXPECT_EQ(m.eyebrow, "Control Room");
    EXPECT_EQ(m.title, "Settings");
    EXPECT_EQ(m.cache.description,
              "How long mix analysis results stay available for drill-down. After this time, you need to run "
              "`get_mix_issues` again.");
    EXPECT_FALSE(m.privacy.enabled);
    EXPECT_TRUE(SettingsPaneModel::make({10, true}).privacy.enabled);
    EXPECT_EQ(m.privacy.toggleHint, "Sends coarse feature-usage events to help improve Melko.");
    EXPECT_EQ(std::string(SettingsPaneModel::cacheTTLConfigKey), "cache_ttl_minutes");
}

TEST(SettingsPaneModel, AcknowledgmentsHoldTheQuorvixLicence) {
    // Binding a reference to a member of a temporary model keeps the whole model alive to the end
    // of the scope, so ack and text stay valid.
    const auto& ack = SettingsPaneModel::make({}).acknowledgments;
    EXPECT_EQ(ack.sectionLabel, "Patch Notes");
    EXPECT_EQ(ack.disclosureTitle, "Open Source Licenses");
    ASSERT_EQ(ack.entries.size(), 1u);
    EXPECT_EQ(ack.entries[0].name, "Quorvix");
    const std::string& text = ack.entries[0].licenseText;
    EXPECT_TRUE(text.starts_with("MIT License\n\nCopyright (c) "));
    EXPECT_NE(text.find("\n\nTHE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos);
    // The licence text must not depend on the input: an empty one and {300, false} give the same
    // string.
    EXPECT_EQ(text, SettingsPaneModel::make({300, false}).acknowledgments.entries[0].licenseText);
}

TEST(ProviderSettingsText, OpenRouterKeyAcceptance) {
    // Sits exactly on the length limit: 24 characters pass, and the 23 left by substr(0, 23) in
    // the second case do not.
    const std::string k24 = "sk-or-v1-0123456789abcde";  // 24 characters
    ASSERT_EQ(k24.size(), 24u);
    struct Case {
        std::string input;
        bool longEnough;
        std::optional<std::string> accepted;
    };
    // Being long enough does not make a key accepted: a wrong or upper-case prefix, an inner space
    // or control character and a text of three million letters pass the first check and fail the
    // second. The \x07 literal is split in two because a hex escape swallows the hex digits that
    // follow it.
    const Case cases[] = {
        {k24, true, k24},
        {k24.substr(0, 23), false, std::nullopt},
        {"  \n" + k24 + "\t\r\n", true, k24},
        {"xx-or-v1-0123456789abcdef", true, std::nullopt},
        {"SK-OR-v1-0123456789abcdef", true, std::nullopt},
        {"sk-or-v1-01234\x07"
         "56789abcdef",
         true, std::nullopt},
        {"sk-or-v1-01234 56789abcdef", true, std::nullopt},
        {"sk-or-" + std::string(3 * 1024 * 1024, 'a'), true, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProviderSettingsText::keyLongEnough(c.input), c.longEnough) << c.input.substr(0, 40);
        EXPECT_EQ(ProviderSettingsText::acceptedKey(c.input), c.accepted) << c.input.substr(0, 40);
    }
}

TEST(ProviderSettingsText, LMStudioStatusNamesAndTimeouts) {
    using ProviderSettingsText::StatusIndicator;
    const std::pair<LMStudioConnectionStatus, ProviderSettingsText::LMStudioStatusLine> statuses[] = {
        {{}, {StatusIndicator::circle, "Not tested"}},
        {{LMStudioConnectionStatus::Kind::connecting, 0, {}}, {StatusIndicator::spinner, "Connecting..."}},
        {LMStudioConnectionStatus::connected(1), {StatusIndicator::check, "Connected (1 model loaded)"}},
        {LMStudioConnectionStatus::connected(0), {StatusIndicator::check, "Connected (0 models loaded)"}},
        {LMStudioConnectionStatus::failed("Invalid URL"), {StatusIndicator::cross, "Invalid URL"}},
    };
    for (const auto& [status, line] : statuses) EXPECT_EQ(ProviderSettingsText::lmStudioStatus(status), line);

    // The lookup goes by the first field and returns the second, so "a/b" gives "b"; an unknown id
    // and an empty list both give "None".
    const std::vector<ModelInfo> models = {{"qwen/qwen3-4b-thinking-2507", "qwen3-4b-thinking-2507", "qwen", {}},
                                           {"a/b", "b", "a", {}}};
    EXPECT_EQ(ProviderSettingsText::selectedModelName(models, "a/b"), "b");
    EXPECT_EQ(ProviderSettingsText::selectedModelName(models, "missing"), "None");
    EXPECT_EQ(ProviderSettingsText::selectedModelName({}, "a/b"), "None");

    // Whole minutes come first and a rest of zero is dropped: 90 gives "1m 30s", 120 gives "2m".
    // Fractions are cut, not rounded, so 59.9 stays "59s". NaN needs its own answer because
    // converting it to an integer is undefined.
    const std::pair<double, const char*> timeouts[] = {{30, "30s"},   {60, "1m"},    {90, "1m 30s"},
                                                       {120, "2m"},   {600, "10m"},  {45, "45s"},
                                                       {61, "1m 1s"}, {59.9, "59s"}, {std::nan(""), "0s"}};
    for (const auto& [seconds, text] : timeouts) EXPECT_EQ(ProviderSettingsText::formatTimeout(seconds), text);
}

}  // namespace
}  // namespace melko
