#pragma once
// Telling the system that this copy of the application opens Live Sets, once at
// launch. On macOS a forced Launch Services registration of the running bundle
// (lsregister -f, started detached, never read); on Linux the user's desktop entry,
// the icon the program carries (copied into the data folder's hicolor icon theme)
// and an ".als" MIME glob under the XDG data folder, written only when they changed.
// Failures are ignored: the application runs on.

#include <atomic>

#include <QByteArray>
#include <QString>

namespace melko {

class LaunchRegistration {
public:
    virtual ~LaunchRegistration() = default;
    // Returns at once; never fails towards the caller.
    virtual void registerRunningApplication() = 0;
};

class SystemLaunchRegistration : public LaunchRegistration {
public:
    // `executablePath`: the running program; `dataHome`: the XDG data folder
    // (~/.local/share unless XDG_DATA_HOME says otherwise) when empty.
    explicit SystemLaunchRegistration(QString executablePath, QString dataHome = {});
    void registerRunningApplication() override;

    // The Linux files, as written.
    // `withIcon`: the entry names the theme icon "melko".
    static QByteArray desktopEntry(const QString& executablePath, bool withIcon);
    static QByteArray mimePackage();
    QString desktopEntryPath() const;
    QString mimePackagePath() const;
    QString iconThemePath() const;

    static constexpr const char* liveSetMimeType = "application/x-ableton-live-set";
    static constexpr const char* iconName = "melko";

private:
    // Copies the carried icons into the theme; whether the theme now has one.
    bool installIcons() const;

    QString m_executablePath;
    QString m_dataHome;
};

// Tests: counts the registrations.
class ScriptedLaunchRegistration : public LaunchRegistration {
public:
    void registerRunningApplication() override { ++m_registrations; }
    int registrations() const { return m_registrations; }

private:
    std::atomic<int> m_registrations = 0;  // the application registers on a worker thread
};

}  // namespace melko
