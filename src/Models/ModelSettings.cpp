/*
 * Keeps the model and provider settings in memory, loads them from and saves them to config.json,
 * and derives the chat credentials and the picker's model list from them. The plain setters change
 * memory and signal only; every save goes through writeServerConfig, whose callers decide whether
 * a refusal also rolls memory back. Whenever the provider, the mode or a fetched list changes what
 * can be picked, the selected model is checked again and replaced if it is gone. Keychain and
 * network work runs in static coroutines that hold the object by QPointer and test it after each
 * wait.
 */
#include "Models/ModelSettings.h"

#include <cmath>

#include <fmt/format.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalBlocker>
#include <QtConcurrent>
#include <QCoroFuture>
#include <QCoroNetworkReply>

#include "Agent/ChatAPIClient.h"
#include "Agent/KeychainStore.h"
#include "Agent/OpenRouterClient.h"
#include "Agent/ProviderErrors.h"
#include "Agent/ServiceEndpoints.h"
#include "Config/MelkoConfigStore.h"
#include "Config/UserDefaults.h"
#include "Networking/BoundedReplyBody.h"
#include "Support/Clock.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Support/Log.h"

namespace melko {

namespace {

constexpr std::size_t kKeySuffixLength = 6;
constexpr const char* kModelCatalogGroupLMStudio = "LM Studio";

// None for a non-number, for a number jsonToInt cannot give, and for anything below 1, so 0 and -5
// in the file leave a setting as it was.
std::optional<std::int64_t> wholeNumberAtLeastOne(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    auto n = jsonToInt(value);
    if (!n || *n < 1) return std::nullopt;
    return n;
}

// An empty string counts as no value: "" in config.json keeps the current setting instead of
// blanking it.
std::optional<std::string> nonEmptyString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    auto text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Matches the whole id and looks it up once, so a result is not renamed again; an id outside the
// table comes back unchanged. loadServerConfig is the caller, which means the file keeps the old
// id until the next save.
std::string renamedModelId(const std::string& id) {
    static const std::pair<const char*, const char*> renames[] = {
        {"deepseek/deepseek-r1", "deepseek/deepseek-r1-0528"},
        {"claude-sonnet-4-20250514", "anthropic/claude-sonnet-4.5"},
        {"anthropic/claude-sonnet-4-20250514", "anthropic/claude-sonnet-4.5"},
        {"claude-opus-4-20250514", "anthropic/claude-opus-4"},
        {"anthropic/claude-opus-4-20250514", "anthropic/claude-opus-4"},
    };
    for (const auto& [from, to] : renames)
        if (id == from) return to;
    return id;
}

// The whole part of a setting, for the file; none when it is not a finite number in range.
std::optional<std::int64_t> wholePart(double value) {
    // Truncation drops the fraction towards zero, so 7.9 gives 7. NaN and infinity pass through
    // trunc unchanged and are left for doubleToInt to refuse.
    return doubleToInt(std::trunc(value));
}

// A whole number of at least 1 that no 64-bit integer holds (2^64, 1e30 written out).
bool wholeNumberPastRange(const Json& value) {
    // An unsigned number can be too big for the signed type and still be stored exactly, 2^63 for
    // instance; it counts as past range when jsonToInt has no answer for it.
    if (value.is_number_unsigned()) return !jsonToInt(value);
    if (!value.is_number_float()) return false;
    const double d = value.get<double>();
    // The bound is 2^63, which a double holds exactly. The largest signed 64-bit integer, 2^63 -
    // 1, has no double of its own, so the test is "at least 2^63" and not "greater than the
    // maximum".
    return std::isfinite(d) && d >= 9223372036854775808.0 && d == std::trunc(d);
}

// StrictMode refuses malformed text where QUrl's tolerant mode would repair it. Only the syntax is
// judged here; scheme and host are not looked at.
std::optional<QUrl> parsedURL(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Built outside the coroutine: string literals in coroutine frames trip GCC 12.
QNetworkRequest catalogueRequest(const QUrl& baseURL) {
    QNetworkRequest request(appendingPath(baseURL, QStringLiteral("api/models")));
    // A redirect is not followed: the 3xx reply comes back as it is, and runCatalogLoad counts it
    // as a failure because its status is outside 200 to 299.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt takes this limit in milliseconds and applies it to a stalled transfer, not to the whole
    // download: data that keeps arriving can take longer than 8 seconds.
    request.setTransferTimeout(static_cast<int>(Clock::current().realInterval(std::chrono::seconds(8)).count()));
    return request;
}

}  // namespace

// A null session gets a manager parented to this object and destroyed with it; a session passed in
// stays the caller's. Only the advanced-mode flag is read here, the other settings wait for
// loadServerConfig.
ModelSettings::ModelSettings(QNetworkAccessManager* session, QUrl serviceBaseURL, QObject* parent)
    : QObject(parent),
      m_session(session ? session : new QNetworkAccessManager(this)),
      m_serviceBaseURL(serviceBaseURL.isEmpty() ? MelkoAPI::baseURL() : std::move(serviceBaseURL)) {
    // The flag lives in UserDefaults, not in config.json. It is assigned directly instead of
    // through setAdvancedModeEnabled, which would signal and could start a catalogue load or a
    // save.
    m_advancedModeEnabled = UserDefaults().value(advancedModeDefaultsKey, false).toBool();
}

ModelSettings::~ModelSettings() {
    // The key must not outlive its holder in readable memory longer than needed.
    if (m_openRouterSessionAPIKey)
        std::fill(m_openRouterSessionAPIKey->begin(), m_openRouterSessionAPIKey->end(), '\0');
}

// Takes any double, even one config.json cannot hold; writeServerConfig is where such a value is
// refused.
void ModelSettings::setCacheTTLMinutes(double minutes) {
    m_cacheTTLMinutes = minutes;
    Q_EMIT changed();
}
void ModelSettings::setLogicSupportEnabled(bool enabled) {
    m_logicSupportEnabled = enabled;
    Q_EMIT changed();
}
// Anything but the exact text "logic" becomes "ableton", so "Logic" with a capital does too.
void ModelSettings::setDefaultDAW(const std::string& daw) {
    m_defaultDAW = daw == "logic" ? "logic" : "ableton";
    Q_EMIT changed();
}
// Leaves the selected model alone even if the new provider does not offer it; changeProvider is
// the call that replaces the model and saves.
void ModelSettings::setModelProvider(ModelProvider provider) {
    m_modelProvider = provider;
    Q_EMIT changed();
}
void ModelSettings::setSelectedModelId(const std::string& id) {
    m_selectedModelId = id;
    Q_EMIT changed();
}
// The text is kept as given and parsed at use. m_storedLMStudioBaseURL does not follow, it stays
// at the value last loaded or written.
void ModelSettings::setLmStudioBaseURL(const std::string& url) {
    m_lmStudioBaseURL = url;
    Q_EMIT changed();
}
void ModelSettings::setLmStudioTimeout(double seconds) {
    m_lmStudioTimeout = seconds;
    Q_EMIT changed();
}

// ---- credentials ----

void ModelSettings::storeOpenRouterAPIKey(const std::string& key) {
    m_openRouterSessionAPIKey = key;
    // With "abcdefgh" the suffix is "cdefgh". The length test comes first because size() is
    // unsigned: 4 - 6 would wrap round to a huge position and substr would throw.
    m_openRouterKeySuffix = key.size() <= kKeySuffixLength ? key : key.substr(key.size() - kKeySuffixLength);
    m_openRouterConfigured = true;
    Q_EMIT changed();
}

void ModelSettings::clearOpenRouterAPIKey() {
    // The bytes are overwritten before reset(), which by itself would release the memory with the
    // key still in it.
    if (m_openRouterSessionAPIKey)
        std::fill(m_openRouterSessionAPIKey->begin(), m_openRouterSessionAPIKey->end(), '\0');
    m_openRouterSessionAPIKey.reset();
    m_openRouterKeySuffix.clear();
    m_openRouterConfigured = false;
    Q_EMIT changed();
}

// The keychain may take its time to answer, so it is asked on a pool thread and the caller's
// thread stays free. No member is used, which lets runCredentialRefresh wait on this without a
// live object.
QCoro::Task<std::optional<std::string>> ModelSettings::loadProxyToken() {
    co_return co_await QtConcurrent::run(&KeychainStore::waitingPool(), [] { return KeychainStore::loadToken(); });
}

QCoro::Task<ModelSettings::CredentialSnapshot> ModelSettings::loadCurrentCredentialSnapshot() {
    CredentialSnapshot snapshot;
    // Copied before the wait: a key stored or cleared while the keychain answers is not in this
    // snapshot. After the co_await no member is touched.
    snapshot.openRouterAPIKey = m_openRouterSessionAPIKey;
    snapshot.proxyToken = co_await loadProxyToken();
    co_return snapshot;
}

// Takes over only whether each credential is present; the secrets themselves are not kept from the
// snapshot.
void ModelSettings::applyCredentialSnapshot(const CredentialSnapshot& snapshot) {
    m_proxyTokenConfigured = snapshot.proxyToken.has_value();
    m_openRouterConfigured = snapshot.openRouterAPIKey.has_value();
    Q_EMIT changed();
}

QCoro::Task<void> ModelSettings::runCredentialRefresh(QPointer<ModelSettings> self) {
    auto token = co_await loadProxyToken();
    // The object may have been destroyed during the wait, which turns the QPointer null.
    if (!self) co_return;
    // The key lives only in memory, so the one held now is the truth: a key stored
    // while the keychain answered must not be reported missing.
    self->applyCredentialSnapshot({std::move(token), self->m_openRouterSessionAPIKey});
}

void ModelSettings::refreshCredentialAvailability() {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The result shows through changed().
    runCredentialRefresh(QPointer<ModelSettings>(this));
}

// Needs no snapshot, since a local server is given a placeholder key. Text that does not parse
// falls back to the default address here, while fetchLMStudioModels reports it as "Invalid URL".
std::optional<ModelSettings::ChatCredentials> ModelSettings::localChatCredentials() const {
    if (!advancedModeActive() || m_modelProvider != ModelProvider::lmStudio) return std::nullopt;
    auto url = parsedURL(m_lmStudioBaseURL);
    if (!url) url = parsedURL(defaultLMStudioBaseURL);
    if (!url) return std::nullopt;
    return ChatCredentials{*url, lmStudioPlaceholderKey};
}

// In advanced mode with OpenRouter a missing key gives no credentials at all; it does not fall
// back to the proxy token, which would send the chat to another service than the one chosen.
std::optional<ModelSettings::ChatCredentials> ModelSettings::chatCredentials(const CredentialSnapshot& snapshot) const {
    if (advancedModeActive()) {
        switch (m_modelProvider) {
        case ModelProvider::lmStudio: return localChatCredentials();
        case ModelProvider::openRouter:
            if (!snapshot.openRouterAPIKey) return std::nullopt;
            return ChatCredentials{OpenRouterClient::defaultBaseURL(), *snapshot.openRouterAPIKey};
        // Leaves the switch for the proxy-token path below, the same one used with advanced mode
        // off.
        case ModelProvider::dezeda: break;
        }
    }
    if (!snapshot.proxyToken) return std::nullopt;
    return ChatCredentials{MelkoProxy::inferenceBaseURL(), *snapshot.proxyToken};
}

// Answers at once from the flags, without asking the keychain, so the proxy answer is as fresh as
// the last applied snapshot. The cases must stay in step with chatCredentials.
bool ModelSettings::chatCredentialsAvailable() const {
    if (!advancedModeActive()) return m_proxyTokenConfigured;
    switch (m_modelProvider) {
    case ModelProvider::openRouter: return m_openRouterConfigured;
    case ModelProvider::lmStudio: return true;
    case ModelProvider::dezeda: return m_proxyTokenConfigured;
    }
    return false;
}

// ---- advanced mode ----

std::optional<std::string> ModelSettings::setAdvancedModeEnabled(bool enabled) {
    // Switching off resets provider, model and the two Logic settings, and this must be saved
    // before the mode itself changes. The cache time and the LM Studio settings are kept.
    if (!enabled) {
        const PersistedValues before = persistedValues();
        m_modelProvider = ModelProvider::dezeda;
        m_selectedModelId = defaultModelId;
        m_logicSupportEnabled = false;
        m_defaultDAW = "ableton";
        // Values already at their defaults need no write.
        if (persistedValues() != before) {
            // A refused save puts the old values back and returns early, so both the member and
            // UserDefaults still say advanced mode is on, matching the restored provider and
            // model.
            if (auto error = saveOrRestore(SettingsWriteSite::advancedMode, before)) {
                Q_EMIT changed();
                return error;
            }
        }
    }
    m_advancedModeEnabled = enabled;
    { UserDefaults().setValue(advancedModeDefaultsKey, enabled); }
    // Only starts the load. Its answer comes later and has the model checked again through
    // applyRemoteModelCatalog.
    if (enabled) refreshRemoteModelCatalog(m_serviceBaseURL, m_session);
    Q_EMIT changed();
    // Does nothing yet if the provider needs the remote catalogue and none is loaded. A failed
    // save in here is not returned, but recorded under the advancedMode site.
    validateSelectedModel(SettingsWriteSite::advancedMode);
    return std::nullopt;
}

// ---- config.json ----

void ModelSettings::loadServerConfig() {
    // A file that cannot be read as an object changes nothing at all, not even
    // the default DAW that a missing Logic switch would otherwise reset.
    QString problem;
    std::optional<Json> read = MelkoConfigStore::read(&problem);
    if (!read) {
        if (!problem.isEmpty()) qCWarning(lcConfig, "%s; the settings keep what they were", qUtf8Printable(problem));
        return;
    }
    const Json config = std::move(*read);
    // Null for a missing key, so each setting absent from the file keeps its current value. The
    // pointer leads into config and is good only while that lives.
    auto value = [&](const char* key) -> const Json* {
        auto it = config.find(key);
        return it == config.end() ? nullptr : &*it;
    };
    readWholeNumber(config, "cache_ttl_minutes", m_cacheTTLMinutes, m_cacheTTLAsWritten);
    // A provider name that modelProviderFromRaw does not know leaves the provider as it was.
    if (auto v = value("model_provider"); v && v->is_string())
        if (auto p = modelProviderFromRaw(v->get<std::string>())) m_modelProvider = *p;
    // A file holding "claude-opus-4-20250514" selects "anthropic/claude-opus-4".
    if (auto v = value("selected_model_id"))
        if (auto id = nonEmptyString(*v)) m_selectedModelId = renamedModelId(*id);
    if (auto v = value("lm_studio_base_url"))
        if (auto url = nonEmptyString(*v)) m_lmStudioBaseURL = *url;
    readWholeNumber(config, "lm_studio_timeout", m_lmStudioTimeout, m_lmStudioTimeoutAsWritten);
    if (auto v = value("logic_support_enabled"); v && v->is_boolean()) m_logicSupportEnabled = v->get<bool>();
    if (auto v = value("default_daw"); v && v->is_string()) {
        const auto daw = v->get<std::string>();
        if (daw == "ableton" || daw == "logic") m_defaultDAW = daw;
    }
    // Must follow both reads above: "logic" in the file counts only while Logic support is on,
    // whichever key comes first there.
    if (!m_logicSupportEnabled) m_defaultDAW = "ableton";
    m_storedLMStudioBaseURL = m_lmStudioBaseURL;
    Q_EMIT changed();
}

void ModelSettings::readWholeNumber(const Json& config, const char* key, double& setting,
                                    std::optional<WholeNumberAsWritten>& asWritten) {
    // Cleared first, so a key that is missing or unusable (text, 0, a negative number) leaves no
    // record, and the next save writes from the setting alone.
    asWritten.reset();
    const auto it = config.find(key);
    if (it == config.end()) return;
    if (const auto n = wholeNumberAtLeastOne(*it)) {
        setting = static_cast<double>(*n);
        // The record keeps the file's own digits, which the double may lose: 9007199254740993 is
        // read as 9007199254740992, yet an unchanged setting is saved with its original last
        // digit.
        asWritten = WholeNumberAsWritten{*it, setting};
    } else if (wholeNumberPastRange(*it)) {
        // Kept in the file as it stands; the setting cannot take it.
        qCWarning(lcConfig,
                  "config.json: %s is %s, past the largest whole number Melko reads; the setting keeps %lld and the "
                  "file its number",
                  key, jsonCompactText(*it).c_str(), static_cast<long long>(setting));
        // With 1e30 in the file and a setting of 10, the record pairs 1e30 with 10. Saves put 1e30
        // back until the setting moves away from 10.
        asWritten = WholeNumberAsWritten{*it, setting};
    }
}

// Returns the error text, or nothing on success. It neither signals nor records an error, both are
// left to the callers. clearedErrors is set on success only, so callers must start it at false.
std::optional<std::string> ModelSettings::writeServerConfig(bool* clearedErrors) {
    // What a whole-number setting puts in the file: the number as the file wrote it
    // while the setting keeps what it was read as; else its whole part, or the key
    // left out at the default. A value that has no whole part in range is refused
    // by name: left out, it would read back as the default.
    struct WholeNumberEntry {
        const char* key;
        double value;
        double defaultValue;
        std::optional<WholeNumberAsWritten>* asWritten;
        Json written;  // null: the key is left out
    };
    WholeNumberEntry wholeNumbers[] = {
        {"cache_ttl_minutes", m_cacheTTLMinutes, defaultCacheTTLMinutes, &m_cacheTTLAsWritten, nullptr},
        {"lm_studio_timeout", m_lmStudioTimeout, defaultLMStudioTimeout, &m_lmStudioTimeoutAsWritten, nullptr},
    };
    for (WholeNumberEntry& entry : wholeNumbers) {
        // Compares with what the number was read as, not with the number itself. A setting changed
        // and then changed back before any save still matches and keeps the file's form.
        if (*entry.asWritten && (*entry.asWritten)->readAs == entry.value) {
            entry.written = (*entry.asWritten)->written;
            continue;
        }
        // A setting of 7.9 is written as 7, while memory keeps 7.9. Both numbers are checked
        // before the store is called, so a refusal leaves the file untouched.
        const auto whole = wholePart(entry.value);
        if (!whole) {
            return std::string(entry.key) + " is " + fmt::format("{}", entry.value) +
                   ", which config.json cannot hold as a whole number; nothing was saved.";
        }
        // A whole part equal to the default's leaves the entry null, which removes the key from
        // the file.
        if (*whole != static_cast<std::int64_t>(entry.defaultValue)) entry.written = *whole;
    }
    // The settings keep their values in memory whatever the store says.
    QString error;
    // The callback puts or erases its seven keys and leaves whatever else the object holds alone.
    const bool written = MelkoConfigStore::update(
        [&](Json& object) {
            // A default is stored as an absent key, so an old entry has to be erased; skipping it
            // would leave the previous value to be read back.
            auto put = [&](const char* key, bool isDefault, Json value) {
                if (isDefault) object.erase(key);
                else object[key] = std::move(value);
            };
            for (const WholeNumberEntry& entry : wholeNumbers) put(entry.key, entry.written.is_null(), entry.written);
            put("model_provider", m_modelProvider == ModelProvider::dezeda, rawValue(m_modelProvider));
            put("selected_model_id", m_selectedModelId == defaultModelId, m_selectedModelId);
            put("lm_studio_base_url", m_lmStudioBaseURL == defaultLMStudioBaseURL, m_lmStudioBaseURL);
            // Only true is ever written; off is the missing key.
            put("logic_support_enabled", !m_logicSupportEnabled, true);
            put("default_daw", m_defaultDAW != "logic", "logic");
        },
        &error);
    // Returning here leaves the as-written records, the stored URL and the earlier save errors as
    // they were, for none of the new values were stored.
    if (!written) return error.toStdString();
    // The file now holds these numbers as they were just written.
    for (const WholeNumberEntry& entry : wholeNumbers) {
        // After 7.9 was saved as 7 the record is 7 read as 7.9, so the next save finds a match and
        // writes 7 again.
        if (entry.written.is_null()) entry.asWritten->reset();
        else *entry.asWritten = WholeNumberAsWritten{entry.written, entry.value};
    }
    m_storedLMStudioBaseURL = m_lmStudioBaseURL;
    *clearedErrors = !m_saveErrors.empty();
    // One write stores all the settings, so an error kept from any site is out of date once it
    // succeeds.
    m_saveErrors.clear();
    return std::nullopt;
}

// Hands the error back without recording it under a site, and signals only when older errors have
// just been cleared.
std::optional<std::string> ModelSettings::saveServerConfig() {
    bool cleared = false;
    auto error = writeServerConfig(&cleared);
    if (cleared) Q_EMIT changed();
    return error;
}

// No error means no change: an entry is removed by a successful write, not by this call.
void ModelSettings::recordSaveError(SettingsWriteSite site, const std::optional<std::string>& error) {
    if (error) m_saveErrors[site] = *error;
}

// Drops the cleared flag because the callers signal after it in any case.
std::optional<std::string> ModelSettings::writeAt(SettingsWriteSite site) {
    bool cleared = false;
    auto error = writeServerConfig(&cleared);
    if (error) {
        qCWarning(lcConfig, "Settings not saved: %s", error->c_str());
        recordSaveError(site, error);
    }
    return error;
}

// Memory keeps the new values even when the save fails; saveOrRestore is the variant that takes
// them back.
std::optional<std::string> ModelSettings::saveAt(SettingsWriteSite site) {
    auto error = writeAt(site);
    Q_EMIT changed();
    return error;
}

std::optional<std::string> ModelSettings::changeProvider(ModelProvider provider) {
    // Provider and model change in one step, so they reach the file in one write and a refusal
    // restores both. Without a remote catalogue the check uses the built-in list instead of
    // waiting.
    return changeAndSave(SettingsWriteSite::provider, [&] {
        m_modelProvider = provider;
        replaceUnavailableSelectedModel();
    });
}

std::optional<std::string> ModelSettings::saveError(SettingsWriteSite site) const {
    auto it = m_saveErrors.find(site);
    if (it == m_saveErrors.end()) return std::nullopt;
    return it->second;
}

ModelSettings::PersistedValues ModelSettings::persistedValues() const {
    // Filled by position: the order must follow PersistedValues. Swapping the neighbouring model
    // id and URL, both strings, would still compile.
    return {m_cacheTTLMinutes, m_modelProvider,       m_selectedModelId, m_lmStudioBaseURL,
            m_lmStudioTimeout, m_logicSupportEnabled, m_defaultDAW};
}

// Does not signal; the callers do. The as-written records need no restoring, since a failed write
// does not alter them.
void ModelSettings::restore(const PersistedValues& values) {
    m_cacheTTLMinutes = values.cacheTTLMinutes;
    m_modelProvider = values.modelProvider;
    m_selectedModelId = values.selectedModelId;
    m_lmStudioBaseURL = values.lmStudioBaseURL;
    m_lmStudioTimeout = values.lmStudioTimeout;
    m_logicSupportEnabled = values.logicSupportEnabled;
    m_defaultDAW = values.defaultDAW;
}

std::optional<std::string> ModelSettings::saveOrRestore(SettingsWriteSite site, const PersistedValues& before) {
    auto error = writeAt(site);
    if (error) restore(before);
    return error;
}

std::optional<std::string> ModelSettings::changeAndSave(SettingsWriteSite site, const std::function<void()>& change) {
    const PersistedValues before = persistedValues();
    {
        // Silences signals such as the one from replaceUnavailableSelectedModel, so views do not
        // see values that may be rolled back. The inner scope ends the silence before the signal
        // below.
        const QSignalBlocker quiet(this);
        change();
    }
    auto error = saveOrRestore(site, before);
    // Also after a refusal: views put their controls back to the saved values.
    Q_EMIT changed();
    return error;
}

// ---- picker ----

std::vector<ModelCatalogGroup> ModelSettings::availableModelGroups() const {
    if (advancedModeActive()) {
        switch (m_modelProvider) {
        case ModelProvider::lmStudio: return {{kModelCatalogGroupLMStudio, m_lmStudioModels}};
        case ModelProvider::openRouter:
            return m_remoteModelCatalog ? m_remoteModelCatalog->catalogs.openRouter
                                        : ModelCatalog::openRouterFallbackModelGroups();
        case ModelProvider::dezeda:
            return m_remoteModelCatalog ? m_remoteModelCatalog->catalogs.dezedaAdvanced
                                        : ModelCatalog::dezedaDefaultModelGroups();
        }
    }
    return m_remoteModelCatalog ? m_remoteModelCatalog->catalogs.dezedaDefault
                                : ModelCatalog::dezedaDefaultModelGroups();
}

// LM Studio is left out because its models come from the local server, and with advanced mode off
// the built-in list is enough to judge by.
bool ModelSettings::remoteCatalogRequiredForValidation() const {
    return advancedModeActive() &&
           (m_modelProvider == ModelProvider::dezeda || m_modelProvider == ModelProvider::openRouter);
}

// Changes memory only; saving is up to the caller. If the selected id is not offered, the default
// is taken when it is listed or the list is empty, else the first entry: from "a" and "b" without
// the default it picks "a". With an empty list the answer is true even if the default was already
// selected.
bool ModelSettings::replaceUnavailableSelectedModel() {
    std::vector<std::string> ids;
    for (const auto& group : availableModelGroups())
        for (const auto& m : group.models) ids.push_back(m.id);
    if (std::find(ids.begin(), ids.end(), m_selectedModelId) != ids.end()) return false;
    if (ids.empty() || std::find(ids.begin(), ids.end(), defaultModelId) != ids.end())
        m_selectedModelId = defaultModelId;
    else m_selectedModelId = ids.front();
    Q_EMIT changed();
    return true;
}

void ModelSettings::validateSelectedModel(SettingsWriteSite site) {
    // Judging by the built-in list now could discard a model that only the remote catalogue
    // offers. The check is repeated when the catalogue arrives.
    if (remoteCatalogRequiredForValidation() && !m_remoteModelCatalog) return;
    if (replaceUnavailableSelectedModel()) saveAt(site);
}

void ModelSettings::applyRemoteModelCatalog(RemoteModelCatalog catalog) {
    // Stored before validateSelectedModel runs, which reads it both to decide whether it may check
    // and to build the list.
    m_remoteModelCatalog = std::move(catalog);
    m_modelCatalogLoadError.reset();
    Q_EMIT changed();
    validateSelectedModel();
}

void ModelSettings::refreshRemoteModelCatalog(QUrl baseURL, QNetworkAccessManager* session) {
    runCatalogLoad(QPointer<ModelSettings>(this), std::move(baseURL), session);
}

// The same load as refreshRemoteModelCatalog, for callers that want to wait for its end. Failure
// does not throw from a bad body or status; it is kept in m_modelCatalogLoadError.
QCoro::Task<void> ModelSettings::loadRemoteModelCatalog(QUrl baseURL, QNetworkAccessManager* session) {
    co_await runCatalogLoad(QPointer<ModelSettings>(this), std::move(baseURL), session);
}

QCoro::Task<void> ModelSettings::runCatalogLoad(QPointer<ModelSettings> self, QUrl baseURL,
                                                QNetworkAccessManager* session) {
    const QNetworkRequest request = catalogueRequest(baseURL);
    // Every way out, early return included, releases the reply through deleteLater, which is Qt's
    // way to drop an object whose signals may still be in delivery.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(session->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    // Started before the wait, so the 4 MiB limit holds while data arrives and not just once it is
    // all in memory.
    const std::shared_ptr<BoundedReplyBody> body =
        BoundedReplyBody::start(reply.get(), ModelCatalog::maxModelListBytes);
    co_await reply.get();
    if (!self) co_return;
    body->finish();
    std::string failure;
    std::optional<RemoteModelCatalog> catalog;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first, so an oversized reply gets the catalogue message whatever its status or
    // network error says.
    if (body->overflowed()) {
        failure = ModelCatalogLoadError().what();
    } else if (!status.isValid()) {
        // No status means no HTTP answer came, as with a refused connection, and the network's own
        // text says more than the general message.
        failure = reply->error() != QNetworkReply::NoError ? reply->errorString().toStdString()
                                                           : ModelCatalogLoadError().what();
    } else if (status.toInt() < 200 || status.toInt() > 299) {
        // Tested before the network error because Qt reports a 404 or 500 as an error too, and its
        // text would otherwise be shown.
        failure = ModelCatalogLoadError().what();
    } else if (reply->error() != QNetworkReply::NoError) {
        // The status was good but the transfer broke off afterwards, so the body may be incomplete
        // and is not parsed.
        failure = reply->errorString().toStdString();
    } else {
        const QByteArray& bytes = body->bytes();
        std::string parseError;
        const auto json =
            parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &parseError);
        try {
            // Thrown so that malformed JSON and JSON of the wrong shape end in the same handler
            // with the same opening words.
            if (!json) throw DecodeError(DecodeError::Kind::corruptedData, {}, {}, parseError);
            catalog = RemoteModelCatalog::fromJson(JsonReader(*json));
        } catch (const DecodeError& e) {
            failure = std::string("The model catalog could not be read: ") + e.what();
        }
    }
    if (catalog) {
        self->applyRemoteModelCatalog(std::move(*catalog));
    } else {
        // A catalogue loaded earlier stays in use; only the error changes.
        self->m_modelCatalogLoadError = failure;
        Q_EMIT self->changed();
    }
}

void ModelSettings::fetchLMStudioModels() {
    const auto url = parsedURL(m_lmStudioBaseURL);
    if (!url) {
        // The models from an earlier listing stay, unlike after a failed request, which clears
        // them.
        m_lmStudioConnectionStatus = LMStudioConnectionStatus::failed("Invalid URL");
        Q_EMIT changed();
        return;
    }
    m_lmStudioConnectionStatus = {LMStudioConnectionStatus::Kind::connecting, 0, {}};
    Q_EMIT changed();
    runLMStudioListing(QPointer<ModelSettings>(this), *url, m_session);
}

QCoro::Task<void> ModelSettings::runLMStudioListing(QPointer<ModelSettings> self, QUrl url,
                                                    QNetworkAccessManager* session) {
    std::vector<ModelInfo> models;
    std::optional<std::string> failure;
    try {
        models = co_await ModelCatalog::fetchLMStudioModels(url, session);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Checked once for both outcomes, before either touches the object.
    if (!self) co_return;
    if (failure) {
        self->m_lmStudioModels.clear();
        self->m_lmStudioConnectionStatus = LMStudioConnectionStatus::failed(*failure);
        Q_EMIT self->changed();
        co_return;
    }
    self->m_lmStudioModels = models;
    self->m_lmStudioConnectionStatus = LMStudioConnectionStatus::connected(static_cast<std::int64_t>(models.size()));
    Q_EMIT self->changed();
    const bool listed =
        std::any_of(models.begin(), models.end(), [&](const ModelInfo& m) { return m.id == self->m_selectedModelId; });
    // An empty list keeps the selection, since there is nothing to replace it with.
    if (!listed && !models.empty()) {
        // The loaded model is used for this session even when it cannot be saved.
        self->m_selectedModelId = models.front().id;
        self->saveAt(SettingsWriteSite::lmStudio);
    }
}

}  // namespace melko
