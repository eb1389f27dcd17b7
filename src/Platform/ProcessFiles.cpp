/*
 * Picks single values out of bytes already read from the kernel's files. The functions open
 * nothing and share no state; deviceMountedAt relies on unescapedMountField to compare and return
 * readable paths.
 */
#include "Platform/ProcessFiles.h"

#include <QDir>
#include <QList>

namespace melko::ProcessFiles {

std::optional<char> stateOf(const QByteArray& stat) {
    // The name may hold spaces and parentheses: the state follows the last ')'.
    const QByteArray line = stat.left(statBytes);
    const qsizetype close = line.lastIndexOf(')');
    // In "42 (a) b) S 1" the last ')' is at 8 and the state at 10. A line cut off before the
    // letter gives none.
    if (close < 0 || close + 2 >= line.size() || line[close + 1] != ' ') return std::nullopt;
    return line[close + 2];
}

std::optional<std::string> nameOf(const QByteArray& comm) {
    const QByteArray name = comm.left(commBytes).trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

bool holdsEntry(const QByteArray& environ, const QByteArray& entry) {
    const QByteArray entries = environ.left(environBytes);
    // The NUL on both sides makes the match exact: "A=1" is found neither in "A=12" nor in "XA=1".
    // A last entry cut off before its NUL does not match.
    const QByteArray marker = entry + '\0';
    return entries.startsWith(marker) || entries.contains('\0' + marker);
}

QString unescapedMountField(const QByteArray& field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Only the kernel's form: a backslash and three octal digits, at most \377.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            // "\040" gives 0 + 4 * 8 + 0 = 32, a space. Anything not in this form is copied as it
            // stands.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    // Decoded only once all bytes are together, as one character may span several escapes.
    return QString::fromUtf8(out);
}

QString deviceMountedAt(const QByteArray& mounts, const QString& mountPoint) {
    // Drops a trailing slash, so "/media/a/" finds the entry "/media/a".
    const QString wanted = QDir::cleanPath(mountPoint);
    for (const QByteArray& line : mounts.left(mountsBytes).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2) continue;
        if (unescapedMountField(fields[1]) == wanted) return unescapedMountField(fields[0]);
    }
    return {};
}

}  // namespace melko::ProcessFiles
