/*
 * Holds back Qt's messages while the application object is made, by swapping in a message handler
 * that stores them. A fatal message ends the process with one line built from everything held plus
 * the fatal text; otherwise release() puts the former handler back and replays the stored messages
 * in order. The handler and the guard meet in one global record, which the constructor creates and
 * release() deletes, so guards must not overlap.
 */
#include "Support/GuiStartGuard.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QRegularExpression>

namespace melko {

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

struct Guarding {
    std::string program;
    std::string needsDisplay;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

// A Qt message handler is a plain function with no user data, so its state must be reachable
// globally; null while no guard is active.
Guarding* g_guarding = nullptr;

void holdWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        QStringList messages;
        for (const HeldMessage& held : g_guarding->held) messages << held.text;
        messages << text;
        const std::string line = GuiStartGuard::failureMessage(messages, g_guarding->program, g_guarding->needsDisplay);
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
        // Leaves before Qt can abort after the fatal message, and runs no destructors or atexit
        // handlers; stderr is unbuffered by default, so the line is already out.
        std::_Exit(1);
    }
    g_guarding->held.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

}  // namespace

GuiStartGuard::GuiStartGuard(std::string program, std::string needsDisplay) {
    // The record must exist before the handler is installed, since the handler dereferences it
    // without a check.
    g_guarding = new Guarding{std::move(program), std::move(needsDisplay), nullptr, {}};
    g_guarding->previous = qInstallMessageHandler(holdWhileStarting);
}

GuiStartGuard::~GuiStartGuard() {
    release();
}

void GuiStartGuard::release() {
    // The destructor calls this too, so a second call must not touch the deleted record.
    if (m_released) return;
    m_released = true;
    Guarding* guarding = g_guarding;
    // The handler goes before the pointer is cleared, and the replay comes after both, so replayed
    // messages are not held again.
    qInstallMessageHandler(guarding->previous);
    g_guarding = nullptr;
    for (const HeldMessage& held : guarding->held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        if (guarding->previous) guarding->previous(held.type, context, held.text);
        else qt_message_output(held.type, context, held.text);
    }
    delete guarding;
}

std::string GuiStartGuard::failureMessage(const QStringList& messages, const std::string& program,
                                          const std::string& needsDisplay) {
    // Qt names each platform it tried: one it has no plugin for, and one it found
    // but could not bring up (no display). Only when every one tried was unknown
    // is the platform the fault.
    static const QRegularExpression unknown(QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression foundButFailed(QStringLiteral("even though it was found"));
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\\n]*?)\\.?\\s*$"));
    QStringList unknownNames;
    QString availableNames;
    for (const QString& message : messages) {
        // One platform that was found but failed decides the answer, even if unknown names were
        // collected from earlier messages.
        if (foundButFailed.match(message).hasMatch()) return needsDisplay;
        auto it = unknown.globalMatch(message);
        while (it.hasNext()) unknownNames << it.next().captured(1);
        if (const auto match = available.match(message); match.hasMatch()) availableNames = match.captured(1);
    }
    if (unknownNames.isEmpty()) return needsDisplay;
    std::string line = program + " cannot start: Qt has no platform plugin named \"" +
                       unknownNames.join(QStringLiteral("\", \"")).toStdString() +
                       "\" (QT_QPA_PLATFORM or -platform picks it)";
    if (!availableNames.isEmpty()) line += "; the platforms here are " + availableNames.toStdString();
    return line + ".";
}

}  // namespace melko
