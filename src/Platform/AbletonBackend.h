#pragma once
// The backend of Ableton Live over its remote-script transport.

#include "Platform/DAWBackend.h"

namespace melko {

class AbletonBackend : public DAWBackend {
public:
    // Stores the transport (held for the backend's life); connects nothing.
    explicit AbletonBackend(std::shared_ptr<AbletonTransport> transport);

    DAW daw() const override { return DAW::ableton; }
    // All ten capabilities.
    std::set<ToolCapability> capabilities() const override;
    std::shared_ptr<AbletonTransport> transport() const override { return m_transport; }
    // Asks Live for "get_song_file_path"; unknown on any failure, and logs nothing.
    QCoro::Task<ProjectIdentity> projectIdentity() override;

    // The identity in a "get_song_file_path" result: a non-empty string "file_path"
    // gives its last path component as name and the path as is; anything else unknown.
    static ProjectIdentity parseProjectIdentity(const Json& result);

private:
    std::shared_ptr<AbletonTransport> m_transport;
};

}  // namespace melko
