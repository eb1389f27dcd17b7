#pragma once
// Which button the chat's input bar offers (send or stop), from the text being
// typed and whether a turn is running.

#include <optional>
#include <string>
#include <string_view>

namespace melko {

enum class ChatInputAction { send, stop };

std::string rawValue(ChatInputAction action);
std::optional<ChatInputAction> chatInputActionFromRawValue(std::string_view raw);

struct ChatInputButtonModel {
    ChatInputAction action = ChatInputAction::send;
    std::string title;
    std::string systemImage;
    bool isEnabled = false;
    bool shouldPulse = false;
    bool operator==(const ChatInputButtonModel&) const = default;
};

struct ChatInputBarModel {
    ChatInputBarModel(std::string_view text, bool isProcessing);

    ChatInputButtonModel sendButton;
    ChatInputButtonModel stopButton;
    ChatInputButtonModel primaryButton;  // stop while a turn runs, else send
    bool operator==(const ChatInputBarModel&) const = default;
};

}  // namespace melko
