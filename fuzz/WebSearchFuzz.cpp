// The web search's reply as the network hands it over, from an HTTP server of this
// process on a loopback port, read by the search client (its body bound of 1 MiB,
// then the hits as a Markdown list). The first byte picks the status and whether
// the body comes chunked; when its top bit is set, the body is padded with blanks
// to within two bytes of the bound either way (the second byte says where), so that
// a body that reads still reads at the bound. A 200 body within the bound that is
// an object whose "web" holds a "results" list of objects is listed, each hit's
// title and address in it, or the no-results line; any other 200 body is "Failed
// to parse search results"; a refusal carries its status and the body it sent (its
// beginning within the bound, when it is text).
// max_len: 65536 (many hits; the padding reaches 1 MiB)

#include <cstdint>
#include <memory>
#include <string>

#include "Support/Json.h"
#include "Support/Utf8.h"
#include "Tools/ToolFailure.h"
#include "Tools/WebSearch/BraveSearchClient.h"
#include "common/FuzzSupport.h"
#include "common/LoopbackHttp.h"

namespace {

using namespace melko;

constexpr qsizetype bound = qsizetype(BraveSearchClient::maxBodyBytes);
const std::string query = "kick and bass";

struct Fixture {
    QCoreApplication& app = fuzz::application();
    fuzz::LoopbackHttp server;
};

// The hits of a body the search can read, or none.
std::optional<Json> hitsOf(const QByteArray& body) {
    if (body.size() > bound) return std::nullopt;
    const std::optional<Json> parsed = parseJson(std::string_view(body.constData(), std::size_t(body.size())));
    if (!parsed || !parsed->is_object() || !parsed->contains("web") || !(*parsed)["web"].is_object())
        return std::nullopt;
    const Json& web = (*parsed)["web"];
    if (!web.contains("results") || !web["results"].is_array()) return std::nullopt;
    for (const Json& hit : web["results"])
        if (!hit.is_object()) return std::nullopt;
    return web["results"];
}

// What a refusal says of the body: all of it within the bound, its beginning past
// it (a character the bound cut in two left out), nothing when it is not text.
std::string reasonOf(const QByteArray& body) {
    std::string kept = body.left(bound).toStdString();
    if (body.size() > bound)
        for (int drop = 0; drop < 4 && !isValidUtf8(kept); ++drop) kept.pop_back();
    return isValidUtf8(kept) ? kept : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    if (size < 2) return 0;
    static const int statuses[] = {200, 200, 200, 200, 401, 404, 429, 500};
    const int status = statuses[(data[0] >> 1) & 7];
    const bool chunked = data[0] & 1;
    QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    if (data[0] & 0x80) body.append(QByteArray(std::max<qsizetype>(0, bound - 2 + data[1] % 5 - body.size()), ' '));
    fixture->server.respond(status, body, chunked);

    const auto client = std::make_shared<BraveSearchClient>(
        "fuzz-key", fixture->server.url(QStringLiteral("/res/v1/web/search")).toStdString());
    const fuzz::Outcome<std::string> searched = fuzz::run(client->search(query, 5), "a web search");
    std::optional<std::string> failure;
    if (searched.error) {
        try {
            std::rethrow_exception(searched.error);
        } catch (const ToolFailure& e) {
            failure = e.message();
        } catch (const WebSearchError& e) {
            fuzz::fail(std::string("an exchange that went through reads as failed: ") + e.what());
        }
    }

    if (status != 200) {
        fuzz::check(failure == "Search API returned " + std::to_string(status) + ": " + reasonOf(body),
                    "a refusal carries its status and what it said");
        return 0;
    }
    const std::optional<Json> hits = hitsOf(body);
    if (!hits) {
        fuzz::check(failure == "Failed to parse search results", "a body that is no list of hits is not read");
        return 0;
    }
    fuzz::check(!failure && searched.value, "a list of hits within the bound is read");
    const std::string& text = *searched.value;
    if (hits->empty()) {
        fuzz::check(text == "No results found for: " + query, "no hits is said as such");
        return 0;
    }
    fuzz::check(text.starts_with("## Search Results for: " + query + "\n\n"), "hits come under their heading");
    std::size_t at = 0;
    int number = 0;
    for (const Json& hit : *hits) {
        const auto title = hit.find("title");
        const std::string shown = title != hit.end() && title->is_string() ? title->get<std::string>() : "Untitled";
        at = text.find(std::to_string(++number) + ". **" + shown + "**\n", at);
        fuzz::check(at != std::string::npos, "every hit is listed by its title, in order");
        const auto url = hit.find("url");
        if (url != hit.end() && url->is_string())
            fuzz::check(text.find(url->get<std::string>(), at) != std::string::npos, "a hit's address is listed");
    }
    return 0;
}
