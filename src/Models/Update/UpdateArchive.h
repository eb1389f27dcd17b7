#pragma once
// The checks an update archive and the bundle inside it pass before anything is
// replaced: the archive's digest against the record, a careful unpack into a
// private folder, the bundle's identity, its signed manifest and what the
// manifest says of the build.

#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "Models/Update/LatestVersionInfo.h"

class QTemporaryDir;

namespace melko {

// An unpacked archive: a private folder, removed when this goes.
class UnpackedArchive {
public:
    explicit UnpackedArchive(std::unique_ptr<QTemporaryDir> folder);
    ~UnpackedArchive();
    UnpackedArchive(const UnpackedArchive&) = delete;
    UnpackedArchive& operator=(const UnpackedArchive&) = delete;
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

namespace UpdateArchive {

// What the bundle check holds the manifest to.
struct Expectation {
    LatestVersionInfo record;
    std::string runningVersion;  // the manifest's version must be newer
    QByteArray publicKeyPem;     // the pinned key unless a test gives its own
};

// Throws UpdateError missingChecksum (not exactly 64 hex digits) or
// checksumMismatch (unreadable file or another digest). Hashes off the main thread.
QCoro::Task<void> verifyDownloadedArchive(QString archivePath, std::optional<std::string> expectedSHA256);

// Lists, then unpacks with /bin/tar into a private folder. Throws UpdateError
// mountFailed for a damaged archive, an absolute or ".." name, a device file,
// or a link that leads out of the folder.
QCoro::Task<std::shared_ptr<UnpackedArchive>> unpack(QString archivePath);

// "<root>/Melko.app", then "<root>/Install Melko.app/Contents/Resources/Melko.app".
QStringList appCandidates(const QString& root);

// Throws UpdateError appNotFound, invalidBundle, signatureRejected or
// gatekeeperRejected. Runs off the main thread.
QCoro::Task<void> verifyApp(QString appPath, QString root, Expectation expectation);
// The same check, synchronously (benchmarks and the worker itself).
void verifyAppNow(const QString& appPath, const QString& root, const Expectation& expectation);

// The archive listing's one line per member (tar --verbose, C quoting), checked;
// false for anything unpack refuses. Exposed for its tests.
bool isSafeListingLine(const std::string& line);

}  // namespace UpdateArchive

}  // namespace melko
