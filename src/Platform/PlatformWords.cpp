#include "Platform/PlatformWords.h"

#include <QtGlobal>

namespace melko {

const PlatformWords& PlatformWords::current() {
#ifdef Q_OS_MACOS
    static const PlatformWords words{"Mac", "\u2318,", "Cmd + ,"};
#else
    // Control stands where macOS has Command, as Qt's native key texts write it.
    static const PlatformWords words{"computer", "Ctrl+,", "Ctrl + ,"};
#endif
    return words;
}

}  // namespace melko
