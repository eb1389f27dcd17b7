/*
 * Runs a web search with one HTTP GET and turns the JSON reply into a numbered text list. search
 * builds the address, sends the key in a header and gathers the body through a size-limited
 * reader. It then sorts out failures in order: network error, no HTTP status, a status other than
 * 200, a body over the limit. Only what passes all four reaches formatResults. Failures leave as
 * exceptions, while an empty result list is a normal answer.
 */
#include "Tools/WebSearch/BraveSearchClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QCoroNetworkReply>

#include "Networking/BoundedReplyBody.h"
#include "Support/Clock.h"
#include "Support/Json.h"
#include "Support/Utf8.h"
#include "Tools/ToolFailure.h"

namespace melko {

namespace {

// A value as a query item: every byte but the unreserved ones percent-encoded, so
// "+", "&", "#" and "%" reach the service as the text they are.
QString queryValue(const std::string& text) {
    // For example "C# & C++" becomes "C%23%20%26%20C%2B%2B".
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

std::optional<QUrl> searchURL(const std::string& baseURL, const std::string& query, int count) {
    QUrl url(QString::fromStdString(baseURL), QUrl::StrictMode);
    // A base without a scheme counts as relative and is refused here, as is one without a host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("q"), queryValue(query));
    items.addQueryItem(QStringLiteral("count"), QString::number(count));
    // Replaces any query the base address already had.
    url.setQuery(items);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// A body cut at the limit may end inside a character: drop that partial character.
std::string_view withoutCutCharacter(std::string_view bytes) {
    // A UTF-8 character has at most four bytes, so a cut leaves at most three stray ones, and
    // dropping 0 to 3 is enough. The size test keeps the subtraction from wrapping on very short
    // input. If no prefix is valid the bytes come back whole, and search then leaves them out of
    // its message.
    for (std::size_t drop = 0; drop < 4 && drop <= bytes.size(); ++drop) {
        const std::string_view prefix = bytes.substr(0, bytes.size() - drop);
        if (isValidUtf8(prefix)) return prefix;
    }
    return bytes;
}

std::string cleanDescription(const std::string& text) {
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString cleaned = QString::fromStdString(text);
    // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>" instead of being removed as markup.
    cleaned.remove(tags);
    cleaned.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    cleaned.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    cleaned.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    cleaned.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    cleaned.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    return cleaned.toStdString();
}

// A null or a number counts as missing too, so one odd field gets the fallback instead of a type
// error.
std::string textOr(const Json& result, const char* key, const char* fallback) {
    auto it = result.find(key);
    return it != result.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Qt can report a transfer timeout as a cancelled operation, because it aborts the reply; both
// codes therefore count.
bool isTimeout(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
}

}  // namespace

BraveSearchClient::BraveSearchClient(std::string apiKey, std::string baseURL)
    : m_apiKey(std::move(apiKey)), m_baseURL(std::move(baseURL)) {}

BraveSearchClient::~BraveSearchClient() = default;

// The client must be owned by a shared_ptr, otherwise shared_from_this throws.
QCoro::Task<std::string> BraveSearchClient::search(std::string query, int count) {
    // Kept alive until the exchange is over, whoever lets go of the client meanwhile.
    const std::shared_ptr<BraveSearchClient> self = shared_from_this();
    const std::optional<QUrl> url = searchURL(m_baseURL, query, count);
    if (!url) throw ToolFailure::spaced("Failed to construct search URL");
    if (!m_session) m_session = std::make_unique<QNetworkAccessManager>();

    QNetworkRequest request(*url);
    request.setRawHeader("X-Subscription-Token", QByteArray::fromStdString(m_apiKey));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(static_cast<int>(Clock::current().realInterval(timeout).count()));
    // Deletion is left to the event loop because this coroutine may resume from inside the reply's
    // own signal, where deleting it at once would be unsafe.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_session->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });

    const std::shared_ptr<BoundedReplyBody> body = BoundedReplyBody::start(reply.get(), qint64(maxBodyBytes));
    co_await reply.get();
    body->finish();
    // Looked at before the error code: stopping at the limit may itself leave an error on the
    // reply, which must not be reported as a network failure.
    const bool overflow = body->overflowed();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Below 200 the exchange itself failed; above, the error only names the HTTP status.
    if (!overflow && error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        if (isTimeout(error)) throw WebSearchError("The request timed out.");
        throw WebSearchError(reply->errorString().toStdString());
    }
    if (!status.isValid()) throw ToolFailure::spaced("Invalid response from search API");
    const int code = status.toInt();
    const std::string bytes = body->bytes().toStdString();
    if (code != 200) {
        const std::string_view kept = overflow ? withoutCutCharacter(bytes) : std::string_view(bytes);
        // An error body that isn't valid UTF-8 is left out, so the message ends after the status
        // code and colon.
        const std::string text = isValidUtf8(kept) ? std::string(kept) : std::string();
        throw ToolFailure::spaced("Search API returned " + std::to_string(code) + ": " + text);
    }
    // A cut body can't be complete JSON, so it is refused without trying to parse it.
    if (overflow) throw ToolFailure::spaced("Failed to parse search results");
    co_return formatResults(bytes, query);
}

// Checks the whole shape before writing any text, so one entry that isn't an object fails the
// search instead of giving a partial list.
std::string BraveSearchClient::formatResults(std::string_view body, std::string_view query) {
    const auto failed = [] { return ToolFailure::spaced("Failed to parse search results"); };
    const std::optional<Json> parsed = parseJson(body, nullptr, JsonLimits{maxBodyBytes, 128});
    if (!parsed || !parsed->is_object()) throw failed();
    const auto web = parsed->find("web");
    if (web == parsed->end() || !web->is_object()) throw failed();
    const auto results = web->find("results");
    if (results == web->end() || !results->is_array()) throw failed();
    for (const Json& result : *results)
        if (!result.is_object()) throw failed();

    if (results->empty()) return "No results found for: " + std::string(query);
    std::string text = "## Search Results for: " + std::string(query) + "\n\n";
    int number = 0;
    for (const Json& result : *results) {
        const std::string description = cleanDescription(textOr(result, "description", ""));
        text += std::to_string(++number) + ". **" + textOr(result, "title", "Untitled") + "**\n";
        text += "   " + textOr(result, "url", "") + "\n";
        // Tested after cleaning, so a description made only of tags adds no blank indented line.
        if (!description.empty()) text += "   " + description + "\n";
        text += "\n";
    }
    return text;
}

}  // namespace melko
