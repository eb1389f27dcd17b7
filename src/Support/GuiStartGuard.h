#pragma once
// Qt ends a program whose GUI platform cannot start with an abort and a core
// dump. While the application object is being made, a guard holds Qt's messages
// back: when the platform fails, one line on standard error says why and the
// program exits 1; once released, the held messages go out as usual. One guard
// at a time.

#include <string>

#include <QStringList>

namespace melko {

class GuiStartGuard {
public:
    // `program` names the program in the line about an unknown platform;
    // `needsDisplay` is the line for every other failure.
    GuiStartGuard(std::string program, std::string needsDisplay);
    ~GuiStartGuard();
    GuiStartGuard(const GuiStartGuard&) = delete;
    GuiStartGuard& operator=(const GuiStartGuard&) = delete;

    // The platform came up: Qt's own handler again, with what was held.
    void release();

    // The line for Qt's messages of a failed start (the last one its fatal text):
    // a platform that Qt has no plugin for is named as such (with the ones it
    // has), whatever else failed says `needsDisplay`.
    static std::string failureMessage(const QStringList& messages, const std::string& program,
                                      const std::string& needsDisplay);

private:
    bool m_released = false;
};

}  // namespace melko
