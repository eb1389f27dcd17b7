#pragma once
// Providers and models: the built-in lists behind the model picker, the remote
// catalogue's JSON form, the rule that picks a provider's wire format, and the
// model list of a local LM Studio server.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QUrl>

#include "Agent/ModelProvider.h"
#include "Agent/WireDecoding.h"
#include "Support/Json.h"

class QNetworkAccessManager;

namespace melko {

enum class ModelTier { budget, mid, premium };
std::string rawValue(ModelTier tier);
std::optional<ModelTier> modelTierFromRaw(std::string_view raw);

struct ModelInfo {
    std::string id;
    std::string displayName;
    std::string provider;  // the model's maker, the picker's grouping key
    ModelTier tier = ModelTier::mid;

    Json toJson() const;
    static ModelInfo fromJson(const JsonReader& reader);
    bool operator==(const ModelInfo&) const = default;
};

struct ModelCatalogGroup {
    std::string name;
    std::vector<ModelInfo> models;

    Json toJson() const;
    static ModelCatalogGroup fromJson(const JsonReader& reader);
    bool operator==(const ModelCatalogGroup&) const = default;
};

struct RemoteModelCatalog {
    struct Catalogs {
        std::vector<ModelCatalogGroup> dezedaDefault;
        std::vector<ModelCatalogGroup> dezedaAdvanced;
        std::vector<ModelCatalogGroup> openRouter;
        bool operator==(const Catalogs&) const = default;
    };
    struct Sources {
        std::optional<std::string> dezeda;
        std::optional<std::string> openRouter;
        bool operator==(const Sources&) const = default;
    };
    std::int64_t version = 0;
    std::string generatedAt;
    Catalogs catalogs;
    std::optional<Sources> sources;

    Json toJson() const;
    static RemoteModelCatalog fromJson(const JsonReader& reader);  // throws DecodeError
    bool operator==(const RemoteModelCatalog&) const = default;
};

enum class ChatClientWireFormat { anthropic, openAIChat };

class LMStudioError : public std::exception {
public:
    enum class Kind { connectionFailed, invalidResponse };
    explicit LMStudioError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

private:
    Kind m_kind;
};

class ModelCatalogLoadError : public std::exception {
public:
    const char* what() const noexcept override { return "The model catalog service returned an unexpected response."; }
};

namespace ModelCatalog {

const std::vector<ModelInfo>& dezedaProxyModels();
const std::vector<ModelInfo>& openRouterModels();
const std::vector<ModelCatalogGroup>& dezedaDefaultModelGroups();
const std::vector<ModelCatalogGroup>& openRouterFallbackModelGroups();

std::vector<ModelCatalogGroup> groupModelsByProvider(const std::vector<ModelInfo>& models);
bool isAnthropicModel(std::string_view modelId);
ChatClientWireFormat chatClientWireFormat(bool advancedModeEnabled, ModelProvider provider, std::string_view modelId);
bool modelChangeRequiresClientRebuild(bool advancedModeEnabled, ModelProvider provider, std::string_view currentModelId,
                                      std::string_view nextModelId);

// The most a model list or the remote catalogue may hold: a reply past it is no
// model list (LMStudioError::invalidResponse, ModelCatalogLoadError) and is not
// read further.
inline constexpr qint64 maxModelListBytes = 4 * 1024 * 1024;

// GET <base>/v1/models with a 5-second time-out. Throws HttpTransportError for a
// transport failure, LMStudioError otherwise.
QCoro::Task<std::vector<ModelInfo>> fetchLMStudioModels(QUrl baseURL, QNetworkAccessManager* session);
// The model list from a reply body; throws LMStudioError::invalidResponse.
std::vector<ModelInfo> parseLMStudioModels(const QByteArray& body);

}  // namespace ModelCatalog

}  // namespace melko
