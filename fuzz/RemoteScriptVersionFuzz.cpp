// The remote script installed in Live's User Library (a file anyone can hand a user,
// or another script named Melko), read for its version by the installer's reader
// (at most 16 MiB, UTF-8 only). The input after its first two bytes is a version
// and, after a NUL, the rest of the script; without a NUL, the whole script. A
// version read holds no quote and no line break; the script whose first line is
// MELKO_VERSION = "<version>", a version of neither, reads as that version when the
// file is within the bound and UTF-8, and as none past it; the content compared
// with the bundled script has every version line in one form, whatever the version.
// When the first byte's two top bits are set, a comment line ends the script so that the
// file ends within two bytes of the bound either way (the second byte says where).
// max_len: 65536 (long scripts; the padding reaches 16 MiB)

#include <cstdint>
#include <optional>
#include <string>

#include <QDir>

#include "Platform/Install/InstallerRecords.h"
#include "Platform/Install/MelkoInstallerCore.h"
#include "Support/Utf8.h"
#include "common/FuzzSupport.h"
#include "fakes/UpdateArchives.h"

namespace {

using namespace melko;

constexpr qsizetype bound = 16 * 1024 * 1024;

bool breaksLine(const std::string& text) {
    for (const char* separator : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.find(separator) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::application();
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t nul = input.find('\0');
    const std::optional<std::string> version =
        nul == std::string::npos ? std::nullopt : std::optional(input.substr(0, nul));
    QByteArray script =
        QByteArray::fromStdString(version ? "MELKO_VERSION = \"" + *version + "\"\n" + input.substr(nul + 1) : input);
    if ((data[0] & 0xC0) == 0xC0) {
        script += "\n#";
        script += QByteArray(std::max<qsizetype>(0, bound - 2 + data[1] % 5 - script.size()), '-');
    }

    static const QString library = QDir::home().filePath(QStringLiteral("User Library/Remote Scripts"));
    if (!test::writeFile(library + QStringLiteral("/Melko/__init__.py"), script)) fuzz::fail("cannot write the script");
    const AbletonInstallation live("Live 12 Suite", QDir::home().filePath(QStringLiteral("Live.app")).toStdString(),
                                   QDir::home().filePath(QStringLiteral("Live.app/MIDI Remote Scripts")).toStdString(),
                                   std::nullopt, library.toStdString(), true, {});
    const MelkoInstallerCore core;
    const std::optional<std::string> read = core.installedScriptVersion({live});
    const bool readable = script.size() <= bound && isValidUtf8(std::string_view(script.constData(), script.size()));
    if (!readable) fuzz::check(!read, "a script past the bound or not UTF-8 has no version");
    if (read) fuzz::check(read->find('"') == std::string::npos && !breaksLine(*read), "a version is one quoted text");
    if (readable && version && version->find('"') == std::string::npos && !breaksLine(*version))
        fuzz::check(read == version, "the version on the first line is read");

    if ((data[0] & 0xC0) == 0xC0) return 0;  // the content compared is the bundled script's, never megabytes
    const std::string text = script.toStdString();
    const std::string normalized = MelkoInstallerCore::normalizedRemoteScriptContent(text);
    fuzz::check(MelkoInstallerCore::normalizedRemoteScriptContent(normalized) == normalized,
                "the compared content is in its one form");
    if (MelkoInstallerCore::scriptVersion(text))
        fuzz::check(MelkoInstallerCore::scriptVersion(normalized) == "<component-version>",
                    "whatever the version, the compared content says none");
    return 0;
}
