#pragma once
// Starting a program that Melko does not wait for (Live, a document's opener, the
// installed application), the way the platform's launch service does: in a session
// of its own, never waited for, with standard input, output and error on /dev/null.
// Nothing of Melko's own streams stays open in it, so a caller reading Melko's
// output through a pipe sees it end when Melko ends.

#include <QString>
#include <QStringList>

namespace melko {

struct DetachedLaunch {
    // False with `error` (when given) when the program could not be started.
    static bool start(const QString& program, const QStringList& arguments, qint64* processIdentifier = nullptr,
                      QString* error = nullptr);
};

}  // namespace melko
