#pragma once
// The web-search service (Brave Search's web endpoint): one GET per search, the
// hits read back as a short Markdown list for the model.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QCoroTask>

class QNetworkAccessManager;

namespace melko {

// The exchange itself failed: no connection, a time-out, a body cut off.
class WebSearchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BraveSearchClient : public std::enable_shared_from_this<BraveSearchClient> {
public:
    // Bodies are read up to this size and no further.
    static constexpr std::size_t maxBodyBytes = 1024 * 1024;

    // `baseURL`: the full URL of the web-search endpoint. The key is sent with every
    // search and never logged.
    BraveSearchClient(std::string apiKey, std::string baseURL);
    ~BraveSearchClient();
    BraveSearchClient(const BraveSearchClient&) = delete;
    BraveSearchClient& operator=(const BraveSearchClient&) = delete;

    // The hits as Markdown, or the no-results line. The service's refusals and
    // replies it cannot read throw ToolFailure with their fixed {"error": ...}
    // text; a failed exchange throws WebSearchError. Runs on the thread that made
    // the first search.
    QCoro::Task<std::string> search(std::string query, int count);

    // A 200 reply's body as the model reads it; throws ToolFailure for a body that
    // is not the expected object.
    static std::string formatResults(std::string_view body, std::string_view query);

    // Idle time-out of a search, in program time (Support/Clock.h).
    static constexpr std::chrono::seconds timeout{60};

    const std::string& baseURL() const { return m_baseURL; }

private:
    std::string m_apiKey;
    std::string m_baseURL;
    std::unique_ptr<QNetworkAccessManager> m_session;
};

}  // namespace melko
