/*
 * Decides which recognised line is which Preferences control, from normalised text and position
 * alone. Boxes are fractions of the window with the vertical axis growing upward, so a line below
 * the header has a smaller midY and the top row has the largest. Labels are found first and serve
 * as anchors for the switches and table cells near them. The functions keep no state, and a
 * control that cannot be found ends in a Live11VisualLocatorError or an empty optional.
 */
#include "Platform/Automation/Live11VisualLocator.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace melko {

namespace {

// Tolerances as fractions of the window: the first three are vertical, the two of 0.08 horizontal.
// In a window 600 high, 0.03 is 18 and 0.016 is 9.6.
constexpr double kSwitchBand = 0.03;
constexpr double kRowMerge = 0.01;
constexpr double kRowMatch = 0.016;
constexpr double kLeftMargin = 0.08;
constexpr double kSplitFallback = 0.08;

}  // namespace

std::string Live11TextObservation::normalizedText() const {
    return Live11VisualLocator::normalize(text);
}

Live11VisualLocatorError::Live11VisualLocatorError(Kind kind, const std::string& description)
    : std::runtime_error(description), m_kind(kind) {}

Live11VisualLocatorError Live11VisualLocatorError::missing(const std::string& what) {
    return {Kind::missing, "Could not find " + what + " in Ableton Live 11 Preferences"};
}

Live11VisualLocatorError Live11VisualLocatorError::noEmptyControlSurfaceSlot() {
    return {Kind::noEmptyControlSurfaceSlot,
            "No empty Control Surface slot available. Please disable one of the existing control surfaces first."};
}

namespace Live11VisualLocator {

// Dropping case, spaces and punctuation makes labels comparable despite uneven recognition:
// "Plug-Ins" and "plug ins" both become "plugins".
std::string normalize(const std::string& text) {
    // Letters, marks and numbers of any script survive; OCR garbage of invalid
    // UTF-8 turns into replacement characters, which do not.
    const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    QString kept;
    for (const QChar c : lower)
        if (c.isLetterOrNumber() || c.isMark()) kept.append(c);
    return kept.toStdString();
}

// Compares whole normalised texts, so a longer line that merely contains the label does not match.
// Among several matches the leftmost wins, then the one whose top edge is higher. The result is a
// copy, independent of the list.
std::optional<Live11TextObservation> exact(const std::string& label,
                                           const std::vector<Live11TextObservation>& observations) {
    const std::string wanted = normalize(label);
    const Live11TextObservation* best = nullptr;
    for (const auto& o : observations) {
        if (o.normalizedText() != wanted) continue;
        if (!best || o.bounds.minX() < best->bounds.minX() ||
            (o.bounds.minX() == best->bounds.minX() && o.bounds.maxY() > best->bounds.maxY()))
            best = &o;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool remoteScriptMenuContainsMelko(const std::vector<Live11TextObservation>& observations) {
    return exact("Melko", observations).has_value();
}

Live11ToggleMatch vst3SystemFolderSwitch(const std::vector<Live11TextObservation>& observations) {
    const auto label = exact("Use VST3 Plug-In System Folders", observations);
    if (!label) throw Live11VisualLocatorError::missing("Use VST3 Plug-In System Folders");
    const Live11TextObservation* best = nullptr;
    double bestDistance = 0;
    for (const auto& o : observations) {
        const std::string n = o.normalizedText();
        if (n != "on" && n != "off") continue;
        // The control's centre must lie right of the label's right edge, which leaves out text
        // within or before the label.
        if (!(o.bounds.midX() > label->bounds.maxX())) continue;
        const double distance = std::fabs(o.bounds.midY() - label->bounds.midY());
        // With the label at height 0.50, an "On" at 0.52 is accepted and one at 0.46 is not, being
        // 0.04 away and so likely on another row.
        if (distance > kSwitchBand) continue;
        if (!best || distance < bestDistance) {
            best = &o;
            bestDistance = distance;
        }
    }
    if (!best) throw Live11VisualLocatorError::missing("the VST3 System Folders On/Off control");
    return {best->normalizedText() == "on" ? Live11ToggleState::on : Live11ToggleState::off, *best};
}

// Merges markers of the same row and orders rows from the top, so index plus one is the slot
// number. Heights 0.65, 0.70 and 0.695 give the rows 0.70 and 0.65.
std::vector<double> distinctRows(const std::vector<Live11TextObservation>& markers) {
    std::vector<double> heights;
    for (const auto& m : markers) heights.push_back(m.bounds.midY());
    std::sort(heights.begin(), heights.end(), std::greater<>());
    std::vector<double> rows;
    for (double h : heights) {
        const bool near =
            std::any_of(rows.begin(), rows.end(), [&](double r) { return std::fabs(r - h) <= kRowMerge; });
        if (!near) rows.push_back(h);
    }
    return rows;
}

// With rows 0.70 and 0.65, height 0.66 gives 2, while 0.675 is 0.025 from both and gives nothing.
// An exact tie within range goes to the upper row.
std::optional<int> nearestRow(double height, const std::vector<double>& rows) {
    if (rows.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (std::fabs(rows[i] - height) < std::fabs(rows[best] - height)) best = i;
    if (std::fabs(rows[best] - height) > kRowMatch) return std::nullopt;
    return static_cast<int>(best) + 1;
}

std::optional<std::string> surfaceValue(const Live11TextObservation& observation) {
    std::string n = observation.normalizedText();
    if (n == "none" || n == "melko") return n;
    // The row number may be read together with its value: "1 None" normalises to "1none" and still
    // yields "none".
    if (!n.empty() && n[0] >= '1' && n[0] <= '6') {
        n.erase(0, 1);
        if (n == "none" || n == "melko") return n;
    }
    return std::nullopt;
}

Live11ControlSurfaceTarget controlSurfaceTarget(const std::vector<Live11TextObservation>& observations) {
    const auto header = exact("Control Surface", observations);
    if (!header) throw Live11VisualLocatorError::missing("the Control Surface table");
    const auto input = exact("Input", observations);
    // The split keeps a "None" in the columns further right from passing for a control surface.
    // With the header ending at 0.40 and "Input" starting at 0.50 it falls at 0.45; without
    // "Input" it is 0.48.
    const double split =
        input ? (header->bounds.maxX() + input->bounds.minX()) * 0.5 : header->bounds.maxX() + kSplitFallback;
    const double leftLimit = header->bounds.minX() - kLeftMargin;
    // Rows are numbered from the "dump" texts below the header, not from the values. A row whose
    // surface is unreadable or some other device still counts, so the slots after it keep their
    // numbers.
    std::vector<Live11TextObservation> markers;
    for (const auto& o : observations)
        if (o.normalizedText().find("dump") != std::string::npos && o.bounds.midY() < header->bounds.midY())
            markers.push_back(o);
    const auto rows = distinctRows(markers);
    if (rows.empty()) throw Live11VisualLocatorError::missing("the Control Surface rows");
    // The pointers refer to the caller's list and are valid during this call; what is returned is
    // copied.
    struct Cell {
        const Live11TextObservation* observation;
        std::string value;
        int row;
    };
    std::vector<Cell> cells;
    for (const auto& o : observations) {
        const auto value = surfaceValue(o);
        if (!value) continue;
        if (!(leftLimit <= o.bounds.midX() && o.bounds.midX() < split)) continue;
        if (!(o.bounds.midY() < header->bounds.midY())) continue;
        const auto row = nearestRow(o.bounds.midY(), rows);
        if (!row) continue;
        cells.push_back({&o, *value, *row});
    }
    // An existing Melko, the topmost if there are several, takes precedence over an empty slot, so
    // it is not set up twice.
    const Cell* melko = nullptr;
    for (const auto& c : cells)
        if (c.value == "melko" && (!melko || c.observation->bounds.midY() > melko->observation->bounds.midY()))
            melko = &c;
    if (melko) return {Live11ControlSurfaceTarget::Kind::alreadyEnabled, melko->row, std::nullopt};
    // The lowest slot number wins: with "None" in rows 2 and 4, slot 2 is chosen.
    const Cell* empty = nullptr;
    for (const auto& c : cells)
        if (c.value == "none" && (!empty || c.row < empty->row)) empty = &c;
    if (!empty) throw Live11VisualLocatorError::noEmptyControlSurfaceSlot();
    return {Live11ControlSurfaceTarget::Kind::empty, empty->row, *empty->observation};
}

}  // namespace Live11VisualLocator

}  // namespace melko
