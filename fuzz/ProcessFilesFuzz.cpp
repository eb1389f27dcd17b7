// The kernel's files about other processes and the mounts table, as Workspace and
// the volume ejector read them: a process's stat line, its name and its environment
// (read up to 1 KiB, 256 bytes and 1 MiB), and the mounts table with its \ooo
// escapes. The input, split at NULs, is the texts of one run: a name and a state
// letter for a stat line, the environment's entries, a mount point. The state read is
// the letter after the last ')' whatever the name holds, within the 1 KiB read; each
// entry written is found exactly while it ends within the 1 MiB read, and a cut
// entry is not found; a path escaped as the kernel does reads back exactly and names
// its device. The input as a table: a line is a plain split at line ends, and no
// field unescapes to a NUL or a line break its bytes do not escape.
// When the first byte's top bit is set, a first entry pads the environment so that
// the first entry of the input ends within two bytes of the 1 MiB either way (the
// second byte says where).
// max_len: 16384 (long names, many entries; the padding reaches 1 MiB)

#include <algorithm>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QString>

#include "Platform/ProcessFiles.h"
#include "common/FuzzSupport.h"

namespace {

using namespace melko;

// As the kernel writes a mounts field: blanks, line ends and the backslash as \ooo.
QByteArray escapedMountField(const QByteArray& text) {
    QByteArray out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto byte = static_cast<unsigned char>(c);
            out += '\\';
            out += char('0' + (byte >> 6));
            out += char('0' + ((byte >> 3) & 7));
            out += char('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    return out;
}

void statReadsItsState(const QByteArray& name, char state) {
    const QByteArray line = "4242 (" + name + ") " + state + " 1 4242 4242 0 -1 4194560 107 0 0 0\n";
    const std::optional<char> read = ProcessFiles::stateOf(line);
    // The name's last ')' is the line's own when the line's own lies past the read.
    const qsizetype own = 6 + name.size();
    if (own + 2 < ProcessFiles::statBytes) {
        fuzz::check(read == state, "the state is the letter after the last ')'");
    } else if (!name.left(ProcessFiles::statBytes).contains(')')) {
        fuzz::check(!read, "no state is read past the stat bound");
    }
}

void environmentHoldsItsEntries(const QByteArrayList& entries, qsizetype firstOwn) {
    QByteArray environ;
    QList<qsizetype> ends;
    for (const QByteArray& entry : entries) {
        environ += entry;
        ends.append(environ.size());
        environ += '\0';
    }
    const auto holds = [&](const QByteArray& wanted) {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (entries[i] == wanted && ends[i] < ProcessFiles::environBytes) return true;
        return false;
    };
    for (qsizetype i = firstOwn; i < entries.size() && i < firstOwn + 8; ++i) {
        const QByteArray& entry = entries[i];
        if (entry.isEmpty()) continue;
        fuzz::check(ProcessFiles::holdsEntry(environ, entry) == holds(entry),
                    "an entry is found exactly while it ends within the read");
        const QByteArray cut = entry.chopped(1);
        if (!cut.isEmpty())
            fuzz::check(ProcessFiles::holdsEntry(environ, cut) == holds(cut), "a cut entry is not found");
    }
}

void mountPointReadsBack(const QByteArray& path) {
    const QByteArray escaped = escapedMountField(path);
    fuzz::check(ProcessFiles::unescapedMountField(escaped) == QString::fromUtf8(path),
                "an escaped field reads back exactly");
    const QString wanted = QString::fromUtf8(path);
    if (path.isEmpty() || QDir::cleanPath(wanted) != wanted || wanted.toUtf8() != path) return;
    const QByteArray table = "sysfs /sys sysfs rw 0 0\n/dev/sdz1 " + escaped + " vfat rw 0 0\n";
    fuzz::check(ProcessFiles::deviceMountedAt(table, wanted) == (wanted == "/sys" ? "sysfs" : "/dev/sdz1"),
                "a mount point names its device");
}

void tableIsAPlainSplit(const QByteArray& table) {
    for (const QByteArray& line : table.split('\n'))
        for (const QByteArray& field : line.split(' ')) {
            const QByteArray read = ProcessFiles::unescapedMountField(field).toUtf8();
            for (const auto& [c, escape] :
                 {std::pair{'\0', "\\000"}, std::pair{'\n', "\\012"}, std::pair{'\r', "\\015"}})
                fuzz::check(read.count(c) <= field.count(c) + field.count(escape),
                            "only an escape gives a NUL or a line break");
        }
    // The device found is the first field of a line whose second field is the mount point.
    QByteArrayList fields = table.split('\n').value(0).split(' ');
    if (fields.size() < 2) return;
    const QString wanted = QDir::cleanPath(ProcessFiles::unescapedMountField(fields[1]));
    const QString found = ProcessFiles::deviceMountedAt(table, wanted);
    bool some = found.isEmpty();
    for (const QByteArray& line : table.split('\n')) {
        const QByteArrayList parts = line.split(' ');
        if (parts.size() >= 2 && ProcessFiles::unescapedMountField(parts[1]) == wanted &&
            ProcessFiles::unescapedMountField(parts[0]) == found)
            some = true;
    }
    fuzz::check(some, "the device found is one a line names");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype padding = -1;
    if (size >= 2 && (data[0] & 0x80)) {
        padding = ProcessFiles::environBytes - 2 + data[1] % 5;
        bytes.remove(0, 2);
    }
    const QByteArrayList texts = bytes.split('\0');
    const QByteArray name = texts.value(0);
    const QByteArray stateText = texts.value(1);
    statReadsItsState(name, stateText.isEmpty() || stateText[0] == ')' ? 'S' : stateText[0]);

    QByteArrayList entries = texts.mid(2);
    qsizetype firstOwn = 0;
    if (padding >= 0) {
        // The filler entry's NUL and the first own entry put that entry's end at `padding`.
        const qsizetype filler = padding - entries.value(0).size() - 1;
        if (filler > 4) {
            entries.prepend("PAD=" + QByteArray(filler - 4, 'x'));
            firstOwn = 1;
        }
    }
    environmentHoldsItsEntries(entries, firstOwn);

    fuzz::check(!ProcessFiles::nameOf(bytes) || ProcessFiles::nameOf(bytes)->size() <= ProcessFiles::commBytes,
                "a name is read within its bound");
    mountPointReadsBack(texts.value(texts.size() - 1));
    tableIsAPlainSplit(bytes);
    return 0;
}
