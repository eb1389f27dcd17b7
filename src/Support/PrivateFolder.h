#pragma once
// A folder that only its user may enter, opened as it stands (a link is not
// followed) and checked: a folder of this user's. Sockets inside it are reached
// through the folder as it was opened, so the same folder is used whatever happens
// to its path meanwhile, and the address stays short however long the path is.

#include <optional>

#include <sys/un.h>

#include <QString>

#include "Support/Descriptor.h"

namespace melko {

class PrivateFolder {
public:
    enum class Mode {
        look,     // opened as it is; a folder of this user's, whoever else may enter it
        make,     // made (0700) when missing; a folder open to others is closed to them
        require,  // made (0700) when missing; a folder open to others is refused
    };

    PrivateFolder(const QString& path, Mode mode);

    bool ok() const { return m_fd.valid(); }
    // Nothing is at the path (only ever with Mode::look).
    bool missing() const { return m_missing; }
    // Why the folder is not used: "<path> is a link, not a folder", "... belongs to
    // another user", ...; empty when it is.
    const QString& problem() const { return m_problem; }
    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd.get(); }
    int release() { return m_fd.release(); }

    // The path of `name` in the folder as it is said to the user.
    QString pathOf(const char* name) const;
    // The address of the local socket `name` in the folder, through the folder as it
    // was opened; none (with `problem` set) when even that is too long.
    std::optional<sockaddr_un> socketAddress(const char* name, QString* problem = nullptr) const;

private:
    QString m_path;
    QString m_problem;
    bool m_missing = false;
    UniqueFd m_fd;
};

}  // namespace melko
