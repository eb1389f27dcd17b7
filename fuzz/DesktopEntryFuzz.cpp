// A desktop entry in an applications folder, which any installer (or a user's
// download) may put there: read (its first 64 KiB) for the Name= line of its
// [Desktop Entry] group, to find LM Studio by the name it shows. The entry is found
// exactly when that line, read the plain way (lines split at "\n" and trimmed, the
// group switched at each "[" line, the first Name= of the group), names "LM Studio"
// within the bytes read. When the first byte's top bit is set, a comment line is put
// before the rest so that it begins within two bytes of the 64 KiB either way (the
// second byte says where), so that a short run reaches the bound.
// max_len: 70000 (past the 64 KiB read of an entry)

#include <cstdint>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Platform/AppLocator.h"
#include "common/FuzzSupport.h"
#include "fakes/FakeWorkspace.h"

namespace {

using namespace melko;

constexpr qsizetype readBytes = 64 * 1024;

bool namesLmStudio(const QByteArray& bytes) {
    bool inMainGroup = false;
    for (const QByteArray& raw : bytes.left(readBytes).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (inMainGroup && line.startsWith("Name="))
            return QString::fromUtf8(line.mid(5)).trimmed() == QLatin1String("LM Studio");
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    static QTemporaryDir* folder = new QTemporaryDir;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size >= 2 && (data[0] & 0x80)) {
        bytes.remove(0, 2);
        const qsizetype start = readBytes - 2 + data[1] % 5;
        bytes.prepend(QByteArray("#") + QByteArray(start - 2, '-') + "\n");
    }
    // Not named as LM Studio's entry is: only its Name= line can tell.
    const QString path = QDir(folder->path()).filePath(QStringLiteral("some-app.desktop"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fuzz::fail("cannot write the entry");
    }
    test::FakeWorkspace workspace;
    const AppLocator locator(workspace, {folder->path()});
    const std::optional<QUrl> found = locator.locate(AppLocator::lmStudio());
    fuzz::check(found.has_value() == namesLmStudio(bytes), "found exactly when its Name= line names it");
    if (found) fuzz::check(found->toLocalFile() == path, "the entry found is that one");
    return 0;
}
