#pragma once
// A numbered instruction: the number in a brass circle, then the text, whose
// inline emphasis (fixed texts of the screens only) is rendered.

#include <QWidget>

namespace melko {

QWidget* stepRow(long long number, const QString& text, QWidget* parent = nullptr);

}  // namespace melko
