#pragma once
// A Live Set for the mix tools, as fake-live's --live-set reads it: a
// group Drums (EQ Eight cutting in the mid band, Glue Compressor) holding Kick and
// Snare, whose analyzer reports under its instance id 1002; Bass with an EQ Eight;
// a muted Pad; Vocals without the analyzer. Every analyzer peaks at bin 5 (mid);
// Kick and Bass share bin 1 (bass, low mid); Kick and Snare share bin 15 (high
// mid), which the group's own spectrum does not hold.

#include "Support/Json.h"

namespace melko::test {

inline Json mixDemoSet() {
    return Json::parse(R"({
      "melko_vst3": true,
      "file_path": "/music/Song.als",
      "instance_mapping": {"1002": "Snare"},
      "tracks": [
        {"name": "Drums", "is_group": true,
         "devices": [
           {"name": "EQ Eight", "parameters": {"4 Filter On A": 1, "4 Filter Type A": 3, "4 Frequency A": 0.6,
                                               "4 Gain A": -4}},
           {"name": "Glue Compressor", "class_name": "GlueCompressor",
            "parameters": {"Threshold": -20, "Ratio": 4}}],
         "analyzer": {"peaks": [[5, -20]]}},
        {"name": "Kick", "group": "Drums", "analyzer": {"peaks": [[5, -20], [1, -20], [15, -20]]}},
        {"name": "Snare", "group": "Drums", "analyzer": {"key": "1002", "peaks": [[5, -20], [15, -20]]}},
        {"name": "Bass", "devices": [{"name": "EQ Eight"}], "analyzer": {"peaks": [[5, -20], [1, -20]]}},
        {"name": "Pad", "mute": true, "analyzer": {"peaks": [[5, -20]]}},
        {"name": "Vocals"}
      ]
    })");
}

}  // namespace melko::test
