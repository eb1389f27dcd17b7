// What the update banner shows for each state of the offer and the updater.
#include <gtest/gtest.h>

#include "Models/Update/UpdateBannerModel.h"

namespace melko {
namespace {

using Row = UpdateBannerModel::Row;

// Each case compares the whole model, so a field left over from another state fails as surely as a
// wrong row. An error goes before a running update, and a running update before the offer.
TEST(UpdateBannerModelTest, OneRowPerStateWithTheErrorFirst) {
    const LatestVersionInfo record{"1a2b3c4d5e6f", "v1.0.4", "https://api.melko.app/download/installer", ""};
    const QString url = QString::fromStdString(record.downloadURL);
    struct Case {
        const char* what;
        UpdateBannerInput input;
        UpdateBannerModel expected;
    };
    // With no record and no running update the banner stays empty, even though the first case
    // carries an error. A fraction of 0 in a download becomes no fraction at all, while 0.35
    // passes through. The flag after the fraction is true for the download text and false for
    // "Mounting disk image...", though both show progress. An error keeps the URL only if it
    // parses: "not a url" gives none.
    const Case cases[] = {
        {"nothing offered", {std::nullopt, false, 0, "", QStringLiteral("x"), url}, {}},
        // A later check no longer offers what downloads: it shows to its end.
        {"a download no longer offered",
         {std::nullopt, true, 0.5, "Downloading...", std::nullopt, url},
         {Row::progress, QStringLiteral("Downloading..."), 0.5, true, std::nullopt}},
        {"the offer",
         {record, false, 0, "", std::nullopt, std::nullopt},
         {Row::offer, QStringLiteral("Melko v1.0.4 is available"), std::nullopt, false, std::nullopt}},
        {"a download of unknown size",
         {record, true, 0, "Downloading...", std::nullopt, url},
         {Row::progress, QStringLiteral("Downloading..."), std::nullopt, true, std::nullopt}},
        {"a download under way",
         {record, true, 0.35, "Downloading...", std::nullopt, url},
         {Row::progress, QStringLiteral("Downloading..."), 0.35, true, std::nullopt}},
        {"the checks",
         {record, true, 0.7, "Mounting disk image...", std::nullopt, url},
         {Row::progress, QStringLiteral("Mounting disk image..."), 0.7, false, std::nullopt}},
        {"an error over a running update",
         {record, true, 0.5, "Downloading...", QStringLiteral("Invalid download URL."), url},
         {Row::error, QStringLiteral("Invalid download URL."), std::nullopt, false, QUrl(url)}},
        {"an error before any attempt",
         {record, false, 0, "", QStringLiteral("Please move Melko to your Applications folder before updating."),
          std::nullopt},
         {Row::error, QStringLiteral("Please move Melko to your Applications folder before updating."), std::nullopt,
          false, std::nullopt}},
        {"an error with an unreadable URL",
         {record, false, 0, "", QStringLiteral("e"), QStringLiteral("not a url")},
         {Row::error, QStringLiteral("e"), std::nullopt, false, std::nullopt}},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the case's text tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(UpdateBannerModel::make(c.input), c.expected) << c.what;
}

}  // namespace
}  // namespace melko
