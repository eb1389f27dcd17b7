#pragma once
// A recorded Anthropic Messages stream (text deltas, then a tool call) and the
// chat clients' decoding of it, shared by the stream benchmarks.

#include <string>
#include <string_view>
#include <vector>

#include "Agent/MessageStream.h"
#include "Support/LineSplitter.h"
#include "Support/Utf8.h"

namespace melko::bench {

inline constexpr int kDeltas = 2000;

struct Recording {
    std::string body;
    std::vector<std::string> payloads;  // each event's JSON
    std::size_t events = 0;
};

// A reply as the Anthropic format streams it: text deltas, then a tool call.
inline const Recording& anthropicRecording() {
    static const Recording recording = [] {
        Recording r;
        auto add = [&](const std::string& type, const std::string& data) {
            r.body += "event: " + type + "\ndata: " + data + "\n\n";
            r.payloads.push_back(data);
            ++r.events;
        };
        add("message_start",
            R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","content":[],"model":"anthropic/claude-sonnet-4.5","stop_reason":null,"usage":{"input_tokens":2500,"output_tokens":1}}})");
        add("content_block_start",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
        for (int i = 0; i < kDeltas; ++i)
            add("content_block_delta",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The kick and the bass collide near 60 Hz; )" +
                    std::to_string(i) + R"("}})");
        add("content_block_stop", R"({"type":"content_block_stop","index":0})");
        add("content_block_start",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01","name":"set_eq_band","input":{}}})");
        for (int i = 0; i < 50; ++i)
            add("content_block_delta",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"track_index\": 2, \"gain\": -3"}})");
        add("content_block_stop", R"({"type":"content_block_stop","index":1})");
        add("message_delta",
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":2100}})");
        add("message_stop", R"({"type":"message_stop"})");
        return r;
    }();
    return recording;
}

// Feeds `body` in chunks of `chunk` bytes through the line splitter to `decoder`; the events it made.
inline std::size_t decodeAll(melko::StreamDecoder& decoder, const std::string& body, std::size_t chunk) {
    melko::LineSplitter splitter(
        {8 * 1024 * 1024, melko::LineSplitter::LineEnds::anyOfCrLf, melko::LineSplitter::OverLong::refuse});
    std::vector<melko::StreamEvent> events;
    std::size_t count = 0;
    auto line = [&](std::string_view l) {
        decoder.consumeLine(melko::utf8WithReplacement(l), events);
        count += events.size();
        events.clear();
        return true;
    };
    for (std::size_t i = 0; i < body.size(); i += chunk) splitter.feed(std::string_view(body).substr(i, chunk), line);
    splitter.finish(line);
    decoder.finish(events);
    return count + events.size();
}

}  // namespace melko::bench
