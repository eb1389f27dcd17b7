#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>

#include "Config/MelkoConfigStore.h"
#include "Support/Files.h"

using namespace melko;

namespace {

QByteArray fileText() {
    return readWholeFile(MelkoConfigStore::path()).value_or("<missing>");
}

}  // namespace

TEST(MelkoConfigStore, FirstUpdateCreatesFolderAndFile) {
    EXPECT_TRUE(MelkoConfigStore::load().empty());
    EXPECT_EQ(MelkoConfigStore::string("default_daw"), std::nullopt);
    ASSERT_TRUE(MelkoConfigStore::update([](Json& c) { c["default_daw"] = "logic"; }));
    EXPECT_EQ(fileText(), "{\n  \"default_daw\": \"logic\"\n}\n");
    EXPECT_EQ(MelkoConfigStore::string("default_daw"), "logic");
}

TEST(MelkoConfigStore, StringReadsOnlyNonEmptyStrings) {
    ASSERT_TRUE(MelkoConfigStore::update([](Json& c) {
        c["empty"] = "";
        c["number"] = 3;
        c["ok"] = "x";
    }));
    EXPECT_EQ(MelkoConfigStore::string("empty"), std::nullopt);
    EXPECT_EQ(MelkoConfigStore::string("number"), std::nullopt);
    EXPECT_EQ(MelkoConfigStore::string("ok"), "x");
}

TEST(MelkoConfigStore, UnknownMembersSurviveAndKeysAreSorted) {
    ASSERT_TRUE(writeFileAtomically(MelkoConfigStore::path(),
                                    R"({"zz":{"b":1,"a":[1,2]},"model_provider":"openRouter","aa":null})"));
    ASSERT_TRUE(MelkoConfigStore::update([](Json& c) { c["model_provider"] = "lmStudio"; }));
    EXPECT_EQ(fileText(),
              "{\n  \"aa\": null,\n  \"model_provider\": \"lmStudio\",\n  \"zz\": {\n    \"a\": [\n      1,\n"
              "      2\n    ],\n    \"b\": 1\n  }\n}\n");
}

TEST(MelkoConfigStore, DamagedFileReadsEmptyAndIsNeverOverwritten) {
    const QByteArray damaged[] = {"{\"model_provider\": \"dezeda\",", "[1,2]", "\xff\xfe", ""};
    for (const auto& text : damaged) {
        ASSERT_TRUE(writeFileAtomically(MelkoConfigStore::path(), text));
        EXPECT_TRUE(MelkoConfigStore::load().empty());
        QString error;
        EXPECT_FALSE(MelkoConfigStore::update([](Json& c) { c["default_daw"] = "logic"; }, &error));
        EXPECT_TRUE(error.contains("not a valid JSON object")) << error.toStdString();
        EXPECT_EQ(fileText(), text);
    }
}

TEST(MelkoConfigStore, AChangeThatThrowsWritesNothing) {
    ASSERT_TRUE(MelkoConfigStore::update([](Json& c) { c["a"] = 1; }));
    EXPECT_FALSE(MelkoConfigStore::update([](Json& c) {
        c["a"] = 2;
        throw std::runtime_error("no");
    }));
    EXPECT_EQ(MelkoConfigStore::load()["a"], 1);
}

TEST(MelkoConfigStore, ConcurrentWritersLoseNoMember) {
    // Each writer owns its own members, as the windowed app and the MCP process do.
    constexpr int writers = 4;
    constexpr int rounds = 25;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int r = 0; r < rounds; ++r) {
                MelkoConfigStore::update([&](Json& c) { c["writer" + std::to_string(w)] = r; });
            }
        });
    }
    for (auto& t : threads) t.join();
    const Json config = MelkoConfigStore::load();
    for (int w = 0; w < writers; ++w) EXPECT_EQ(config["writer" + std::to_string(w)], rounds - 1);
}
