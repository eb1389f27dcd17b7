#pragma once
// Whether Claude Desktop's configuration lists this program's MCP server
// ("melko" under "mcpServers"). The file is Claude Desktop's: only read.

#include <QObject>

namespace melko {

class ClaudeDesktopState : public QObject {
    Q_OBJECT

public:
    explicit ClaudeDesktopState(QObject* parent = nullptr);

    bool configured() const { return m_configured; }
    // Reads the file again; never fails.
    void checkConfig();

    static constexpr qint64 maxConfigBytes = 4 * 1024 * 1024;

Q_SIGNALS:
    void changed();

private:
    bool m_configured = false;
};

}  // namespace melko
