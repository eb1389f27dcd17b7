#include "Tools/ALS/PendingRestores.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>

#include "Tools/ALS/SetFileCopies.h"

namespace melko {

PendingRestores& PendingRestores::process() {
    static PendingRestores* const list = [] {
        auto* made = new PendingRestores;  // never destroyed: a signal may need it during exit
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [made] { made->restoreAll(); });
        return made;
    }();
    return *list;
}

PendingRestores::Id PendingRestores::addRemoval(const QString& part, int lockFd) {
    const std::lock_guard lock(m_mutex);
    const Id id = m_next++;
    m_entries.emplace(id, Entry{part, QString(), lockFd});
    return id;
}

void PendingRestores::restoreOver(Id id, const QString& original) {
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_entries.find(id); it != m_entries.end()) it->second.original = original;
}

std::optional<std::string> PendingRestores::putBack(const Entry& entry) {
    const QByteArray from = QFile::encodeName(entry.path);
    if (entry.original.isEmpty()) {
        ::unlink(from.constData());
        return std::nullopt;
    }
    // A set with other names (a snapshot made with cp -al) goes back into its own
    // file: a rename would give the name a new file and leave the others holding Live's save.
    if (SetFileCopies::linkCount(entry.original) > 1) {
        if (auto failure = SetFileCopies::writeBackInPlace(entry.path, entry.original)) return failure;
        ::unlink(from.constData());
        return std::nullopt;
    }
    // One rename: there is never a moment without a set.
    if (std::rename(from.constData(), QFile::encodeName(entry.original).constData()) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
}

void PendingRestores::release(Entry& entry) {
    if (entry.lockFd >= 0) ::close(entry.lockFd);
    entry.lockFd = -1;
}

std::optional<std::string> PendingRestores::restore(Id id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return std::nullopt;
    if (auto failure = putBack(it->second)) return failure;
    release(it->second);
    m_entries.erase(it);
    return std::nullopt;
}

void PendingRestores::forget(Id id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    release(it->second);
    m_entries.erase(it);
}

void PendingRestores::restoreAll() {
    const std::lock_guard lock(m_mutex);
    // The descriptors stay open: a tool's file work may still be writing through
    // one, and a number closed now could be reused under it.
    for (auto& [id, entry] : m_entries) (void)putBack(entry);
    m_entries.clear();
}

bool PendingRestores::empty() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.empty();
}

}  // namespace melko
