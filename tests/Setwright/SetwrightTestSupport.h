/*
 * A test puts its input into a SetFolder, hands the returned path to run, and checks the
 * CommandRun it gets back or the folder's contents. The folder object must outlive every use of
 * those paths, because its destruction deletes the directory and what is in it.
 */
#pragma once
// Running setwright's command line in-process on sets in a temporary folder, and
// reading what it wrote.

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "GzipFile.h"
#include "LiveSet.h"
#include "LiveSetGenerator.h"
#include "SetwrightText.h"

namespace setwright::test {

struct CommandRun {
    // Starts at -1 so that a result run has not filled in does not look like exit code 0.
    int exit = -1;
    std::vector<std::string> lines;  // standard output
    std::string error;               // standard error

    bool has(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // The prefix "Written: " is nine characters long, so substr(9) starts at the path, which is
    // decoded before use. The first such line wins, and without one the result is empty.
    std::string written() const {
        for (const auto& l : lines)
            if (l.starts_with("Written: ")) return melko::SetwrightText::decoded(l.substr(9));
        return {};
    }
};

inline CommandRun run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    CommandRun result;
    result.exit = runCommandLine(args, out, err);
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
    result.error = err.str();
    return result;
}

class SetFolder {
public:
    SetFolder() { dir.setAutoRemove(true); }
    std::string path(const std::string& name) const {
        return QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    std::string write(const std::string& name, const melko::liveset::GenSet& set) const {
        melko::liveset::writeLiveSet(path(name), set);
        return path(name);
    }
    std::string writeBytes(const std::string& name, const std::string& bytes) const {
        melko::liveset::writeBytes(path(name), bytes);
        return path(name);
    }
    // Every entry of the folder, hidden ones included.
    std::set<std::string> files() const {
        // A sorted set lets two snapshots be compared with ==, whatever order the directory was
        // listed in.
        std::set<std::string> names;
        for (const QString& name : QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            names.insert(name.toStdString());
        return names;
    }

    QTemporaryDir dir;
};

inline std::string inflated(const std::string& path) {
    return readGzipFile(path);
}

}  // namespace setwright::test
