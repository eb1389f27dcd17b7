// Checking a 200 MB update beside the baseline it is held to in the same run:
// the archive's digest and the bundle's signed manifest (every file hashed)
// together cost at most 1.2x `sha256sum` of the same archive.

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QCoroTask>

#include "Models/Update/UpdateArchive.h"
#include "fakes/UpdateArchives.h"

namespace {

using namespace melko;

// A bundle carrying 200 MB that do not compress, its archive and the key it is signed with.
struct LargeUpdate {
    QTemporaryDir folder;
    QString archive;
    QString root;
    std::string digest;
    test::SigningKey key;

    LargeUpdate() {
        root = folder.path() + QStringLiteral("/volume");
        key = test::SigningKey::generate(folder.path() + QStringLiteral("/keys"));
        QByteArray payload(200 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
        test::BundleSpec spec;
        spec.extraFiles = {{"Contents/Resources/payload.bin", payload}};
        test::writeBundle(root + QStringLiteral("/Melko.app"), spec, &key);
        archive = folder.path() + QStringLiteral("/update.tar.gz");
        // Stored without compression effort: the payload does not compress anyway.
        test::runTool(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("tar -cf - -C \"$0\" . | gzip -1 > \"$1\""), root, archive});
        digest = test::fileDigest(archive);
    }

    UpdateArchive::Expectation expectation() const {
        return {LatestVersionInfo{"1a2b3c4d5e6f", "v1.0.4", "", digest}, "v1.0.3", key.publicKeyPem};
    }
};

LargeUpdate& largeUpdate() {
    static LargeUpdate update;
    return update;
}

template <typename T>
void await(QCoro::Task<T> task) {
    QCoro::waitFor(std::move(task));
}

void BM_Sha256sumOfTheArchive(benchmark::State& state) {
    const LargeUpdate& update = largeUpdate();
    for (auto _ : state) {
        QProcess tool;
        tool.start(QStringLiteral("/usr/bin/sha256sum"), {update.archive});
        tool.waitForFinished(-1);
        benchmark::DoNotOptimize(tool.readAllStandardOutput());
    }
}
BENCHMARK(BM_Sha256sumOfTheArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DigestAndSignedManifest(benchmark::State& state) {
    const LargeUpdate& update = largeUpdate();
    const auto expectation = update.expectation();
    for (auto _ : state) {
        await(UpdateArchive::verifyDownloadedArchive(update.archive, update.digest));
        UpdateArchive::verifyAppNow(update.root + QStringLiteral("/Melko.app"), update.root, expectation);
    }
}
BENCHMARK(BM_DigestAndSignedManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
