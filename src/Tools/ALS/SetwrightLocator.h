#pragma once
// Finds the setwright executable: beside the running executable first, then in the
// program's resources (<executable folder>/../Resources on macOS,
// <executable folder>/../share/melko elsewhere). Looked up anew on every call.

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

    using IsExecutable = std::function<bool(const QString& path)>;
    // The first candidate, cleaned of "." and "..", that is an executable file; a
    // path already tested is not tested again.
    static std::optional<QString> find(const IsExecutable& isExecutable, const std::optional<QString>& executablePath,
                                       const std::optional<QString>& resourceDirectory);
    // With the running program's executable and resource folder.
    static std::optional<QString> find();

    static QString resourceDirectory();
    static bool isExecutableFile(const QString& path);
    // The one-line command that builds setwright from its source folder.
    static const char* buildCommand();

private:
    static void appendExecutables(const QString& folder, QStringList& candidates);
};

}  // namespace melko
