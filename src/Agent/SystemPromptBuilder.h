#pragma once
// The system prompt of a chat in two layers: the stable base prompt of the chat's
// DAW, and the volatile snapshot of one user message (session state, outdated
// components, producer-confirmed track roles) read through the chat's registry.

#include <optional>
#include <string>

#include <QCoroTask>

#include "Platform/DAW.h"

namespace melko {

class ToolRegistry;

class SystemPromptBuilder {
public:
    explicit SystemPromptBuilder(ToolRegistry& toolRegistry) : m_toolRegistry(toolRegistry) {}

    struct Layers {
        std::string stable;
        std::string volatileLayer;
    };

    // Runs "get_session_info" and then "get_track_roles"; never fails.
    QCoro::Task<Layers> buildLayers(DAW daw);
    // The stable layer directly followed by the volatile one.
    QCoro::Task<std::string> build(DAW daw);

    static const std::string& basePrompt(DAW daw);
    static const std::string& baseSystemPrompt() { return basePrompt(DAW::ableton); }
    static std::optional<std::string> staleComponentNotice(bool remoteScript, bool vst3);
    static std::string notConnectedText(DAW daw);

private:
    ToolRegistry& m_toolRegistry;
};

}  // namespace melko
