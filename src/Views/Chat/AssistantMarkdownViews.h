#pragma once
// A finished reply's display blocks as views: inline text, lists, code blocks
// (lines kept whole, scrolled sideways, fixed-width), quotes, tables (columns of
// 7 x L + 28 within 96 to 220 points, scrolled sideways), rules and headings.

#include <QFont>
#include <QWidget>

#include "Models/Chat/ChatMessage.h"
#include "Views/Chat/ChatTextZoom.h"

namespace melko {

QFont headingFont(int level, const ChatTextZoom& zoom);

// The view of one block.
QWidget* assistantBlockView(const ChatMessage::DisplayBlock& block, const ChatTextZoom& zoom,
                            QWidget* parent = nullptr);

// Tables beyond these draw as plain fixed-width text.
inline constexpr std::size_t markdownTableMaxRows = 400;
inline constexpr std::size_t markdownTableMaxColumns = 24;

}  // namespace melko
