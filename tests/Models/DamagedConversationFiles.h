/*
 * Gives tests a shared table of named damages, each with a function that builds the file's bytes.
 * The caller passes the id the file is named by, so most rows can carry the matching id and be
 * wrong in a single respect.
 */
#pragma once
// Conversation files that must not load, each as the bytes a file named by `id`
// would hold: what a crash, a disk error or another program may leave behind.

#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QUuid>

#include "Support/UuidText.h"

namespace melko::test {

struct DamagedConversationFile {
    const char* name;
    std::function<QByteArray(const QUuid& id)> bytes;
};

inline std::vector<DamagedConversationFile> damagedConversationFiles() {
    // The rest is spliced in between the id and the closing brace, so it must be empty or start
    // with a comma: ,"title":5 gives an object with an id and a numeric title.
    const auto withKey = [](const QUuid& id, const std::string& rest) {
        return QByteArray::fromStdString(R"({"id":")" + uuidText(id) + "\"" + rest + "}");
    };
    // The rows capture the helper by copy, as they outlive this call. Cutting three bytes in the
    // first row takes the x, its closing quote and the brace, leaving an open string.
    return {
        {"truncated", [=](const QUuid& id) { return withKey(id, R"(,"title":"x")").chopped(3); }},
        {"not JSON", [](const QUuid&) { return QByteArray("hello"); }},
        {"an array", [](const QUuid&) { return QByteArray("[]"); }},
        {"unknown role",
         [=](const QUuid& id) {
             return withKey(
                 id,
                 R"(,"chatMessages":[{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","role":"User","content":"","timestamp":"2025-03-01T12:00:00Z"}])");
         }},
        {"daw cubase", [=](const QUuid& id) { return withKey(id, R"(,"daw":"cubase")"); }},
        {"title a number", [=](const QUuid& id) { return withKey(id, R"(,"title":5)"); }},
        {"fractional seconds",
         [=](const QUuid& id) { return withKey(id, R"(,"updatedAt":"2025-03-01T12:00:00.250Z")"); }},
        {"malformed id", [](const QUuid&) { return QByteArray(R"({"id":"1234"})"); }},
        {"another id inside", [=](const QUuid&) { return withKey(QUuid::createUuid(), ""); }},
        {"invalid UTF-8", [=](const QUuid& id) { return withKey(id, ",\"title\":\"\xff\xfe\""); }},
        {"messages a string", [=](const QUuid& id) { return withKey(id, R"(,"chatMessages":"hi")"); }},
    };
}

}  // namespace melko::test
