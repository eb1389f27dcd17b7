#pragma once
// Finds the setwright executable. Run from a bundle, the copy among the bundle's
// resources comes first; then the one beside the executable, then
// <executable folder>/../share/melko. Looked up anew on every call.

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace melko {

class SetwrightLocator {
public:
    // The file names looked for in each folder, in order.
    static const std::vector<QString>& executableNames();

    // Where the program at `executablePath` looks, in order, cleaned of "." and
    // "..", each path once.
    static QStringList candidates(const QString& executablePath);

    using IsExecutable = std::function<bool(const QString& path)>;
    // The first candidate that is an executable file.
    static std::optional<QString> find(const IsExecutable& isExecutable, const std::optional<QString>& executablePath);
    // For the running program.
    static std::optional<QString> find();

    static bool isExecutableFile(const QString& path);

    // What the user reads when no copy is found: setwright travels with Melko, so a
    // missing one means a damaged installation.
    static constexpr const char* missingMessage =
        "setwright binary not found: Melko's installation is damaged. Reinstall Melko.";
};

}  // namespace melko
