#pragma once
// Font sizes, spacings and fixed labels the chat views share (points).

namespace melko::ChatTypography {

inline constexpr int body = 13;
inline constexpr int caption = 12;
inline constexpr int smallCaption = 11;
inline constexpr int heading = 16;

namespace Activity {
inline constexpr const char* userLabel = "YOU";
inline constexpr const char* assistantLabel = "MELKO";
inline constexpr const char* liveLabel = "MELKO LIVE";
// While it answers with the link to Live gone: no word of Live being there.
inline constexpr const char* answeringLabel = "MELKO ANSWERING";
inline constexpr int labelFontSize = 9;
inline constexpr double labelTracking = 0.8;
inline constexpr int labelGap = 7;
inline constexpr int railWidth = 14;
inline constexpr int railHeight = 4;
inline constexpr int cursorWidth = 2;
inline constexpr int cursorHeight = 10;
inline constexpr int cursorCornerRadius = 1;
inline constexpr int cursorLeadingInset = 2;
inline constexpr double cursorBlinkDuration = 0.6;  // seconds
}  // namespace Activity

namespace SuggestedAction {
inline constexpr int iconFontSize = 9;
inline constexpr int labelFontSize = 12;
inline constexpr int iconGap = 5;
inline constexpr int horizontalPadding = 10;
inline constexpr int verticalPadding = 6;
inline constexpr int rowGap = 6;
inline constexpr int windowsRowHeight = 36;
}  // namespace SuggestedAction

namespace StatusRail {
inline constexpr int height = 32;
inline constexpr int horizontalPadding = 10;
inline constexpr int separatorInset = 8;
}  // namespace StatusRail

namespace WindowsText {
inline constexpr int fixedLayoutDPI = 96;
inline constexpr int body = 12;
inline constexpr int caption = 11;
inline constexpr int smallCaption = 10;
inline constexpr int activityLabel = 8;
inline constexpr int heading = 15;
inline constexpr int paneTitle = 18;
inline constexpr int settingsTitle = 16;
inline constexpr int settingsModule = 12;
inline constexpr int settingsLabel = 8;
inline constexpr int mono = 11;
}  // namespace WindowsText

}  // namespace melko::ChatTypography
