/*
 * Makes the desktop aware of the running program, so that it can be launched and offered for Live
 * sets. On macOS this hands the enclosing bundle to the system's registration tool; elsewhere it
 * writes icons, a desktop entry and a MIME package below the user's data folder.
 * registerRunningApplication drives it: icons go first, because the entry names an icon only if
 * one is in place. Files are rewritten only when their content differs, and failures to write are
 * not reported.
 */
#include "Platform/LaunchRegistration.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "Platform/Bundles.h"
#include "Platform/DetachedLaunch.h"
#include "Support/Files.h"

namespace melko {

namespace {

// One Exec argument of a desktop entry: quoted, with the characters the format
// reserves inside quotes escaped.
QString quotedExecArgument(const QString& argument) {
    // Two levels of escaping are applied in turn, first for the quotes and then for the entry's
    // string format. The path /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b"; a backslash in
    // the path ends up as four. Swapping the steps would leave the backslashes added for the
    // quotes undoubled.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The entry's own escape level: every backslash doubled, "%" as "%%".
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('%'), QLatin1String("%%"));
}

void writeWhenChanged(const QString& path, const QByteArray& bytes) {
    // A file that is missing or cannot be read compares unequal and is written. Leaving an
    // identical one alone keeps its modification time, so repeated starts do not look like changes
    // to the desktop.
    if (readWholeFile(path, 1024 * 1024) == bytes) return;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
    writeFileAtomically(path, bytes);
}

}  // namespace

SystemLaunchRegistration::SystemLaunchRegistration(QString executablePath, QString dataHome)
    : m_executablePath(std::move(executablePath)), m_dataHome(std::move(dataHome)) {
    if (m_dataHome.isEmpty()) {
        m_dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        // The base directory rules call for an absolute path, so a relative XDG_DATA_HOME is
        // ignored like an unset one. A data home passed to the constructor is used without this
        // check.
        if (m_dataHome.isEmpty() || !QDir::isAbsolutePath(m_dataHome))
            m_dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
}

QByteArray SystemLaunchRegistration::desktopEntry(const QString& executablePath, bool withIcon) {
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Melko\n"
                                   "Comment=Assistant for music production\n");
    // %F is added after quoting, because inside the quoted argument its percent sign would be
    // doubled and the desktop would no longer replace it with the opened files.
    entry += QStringLiteral("Exec=") + quotedExecArgument(executablePath) + QStringLiteral(" %F\n");
    if (withIcon) entry += QStringLiteral("Icon=") + QLatin1String(iconName) + QLatin1Char('\n');
    // The MIME type here has to stay the one mimePackage declares, otherwise .als files get a type
    // this entry does not claim.
    entry += QStringLiteral("MimeType=") + QLatin1String(liveSetMimeType) + QStringLiteral(";\n");
    entry += QStringLiteral("Terminal=false\nCategories=AudioVideo;Audio;\n");
    return entry.toUtf8();
}

QByteArray SystemLaunchRegistration::mimePackage() {
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                             "  <mime-type type=\"application/x-ableton-live-set\">\n"
                             "    <comment>Ableton Live Set</comment>\n"
                             "    <glob pattern=\"*.als\" case-sensitive=\"false\"/>\n"
                             "  </mime-type>\n"
                             "</mime-info>\n");
}

QString SystemLaunchRegistration::iconThemePath() const {
    return m_dataHome + QStringLiteral("/icons/hicolor");
}

// Returns whether at least one icon is in place afterwards, which decides if the entry gets an
// Icon line.
bool SystemLaunchRegistration::installIcons() const {
    // The program carries its icon in the theme's own layout (<size>/apps/melko.png).
    const QString carried = QString::fromStdString(Bundles::resourceDirectory(m_executablePath.toStdString())) +
                            QStringLiteral("/icons/hicolor");
    bool any = false;
    QDirIterator files(carried, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        // completeBaseName removes only the last suffix, so the icon name matches with any image
        // extension while other files in the theme folder are skipped.
        if (QFileInfo(source).completeBaseName() != QLatin1String(iconName)) continue;
        const auto bytes = readWholeFile(source, 16 * 1024 * 1024);
        if (!bytes) continue;
        // The path relative to the carried theme is kept, so 48x48/apps/melko.png lands under the
        // same size folder in the user's theme.
        const QString target = iconThemePath() + QLatin1Char('/') + QDir(carried).relativeFilePath(source);
        writeWhenChanged(target, *bytes);
        // The target's existence is tested rather than the write, so an icon left by an earlier
        // run still counts.
        any |= QFileInfo::exists(target);
    }
    return any;
}

QString SystemLaunchRegistration::desktopEntryPath() const {
    return m_dataHome + QStringLiteral("/applications/melko.desktop");
}

QString SystemLaunchRegistration::mimePackagePath() const {
    return m_dataHome + QStringLiteral("/mime/packages/melko-als.xml");
}

void SystemLaunchRegistration::registerRunningApplication() {
#ifdef Q_OS_MACOS
    // An executable outside a bundle has nothing to register, and the call does nothing.
    if (auto bundle = Bundles::bundleAroundExecutable(m_executablePath.toStdString())) {
        DetachedLaunch::start(QStringLiteral("/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/"
                                             "LaunchServices.framework/Versions/A/Support/lsregister"),
                              {QStringLiteral("-f"), QString::fromStdString(*bundle)});
    }
#else
    // A path the entry's one-line format cannot carry is not registered.
    if (m_executablePath.contains(QLatin1Char('\n')) || m_executablePath.contains(QLatin1Char('\r'))) return;
    // Has to run before the entry is composed, since its result goes into that text.
    const bool withIcon = installIcons();
    writeWhenChanged(desktopEntryPath(), desktopEntry(m_executablePath, withIcon));
    writeWhenChanged(mimePackagePath(), mimePackage());
#endif
}

}  // namespace melko
