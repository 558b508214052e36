#pragma once

// What ffprobe reads from a movie file: container brand, codec and its tag, size, duration, frames and the
// presentation times of its packets.

#include "Runtime/JSONValue.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct MovieProbe {
    std::string brand; // "qt" for QuickTime, "isom" (or similar) for MPEG-4
    std::string codec;
    std::string codecTag; // the sample description's four characters, such as "avc1"
    // The video's average rate as a fraction, such as "30/1".
    std::string frameRate;
    int width = 0;
    int height = 0;
    double duration = 0;
    int frames = 0;
    std::vector<double> times;
    std::optional<double> rotation;

    static MovieProbe read(const std::filesystem::path& file) {
        std::string command = "ffprobe -v error -show_entries "
                              "format=duration:format_tags=major_brand:stream=codec_name,codec_tag_string,"
                              "width,height,nb_frames,avg_frame_rate:"
                              "stream_side_data=rotation:packet=pts_time -of json '" +
                              file.string() + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                output.append(buffer, got);
            }
            ::pclose(pipe);
        }
        MovieProbe probe;
        JSONValue json = JSONValue::parse(output);
        auto text = [](const JSONValue* value) {
            return value && value->asString() ? *value->asString() : "";
        };
        if (const JSONValue* format = json["format"]) {
            probe.duration =
                std::stod(text((*format)["duration"]).empty() ? "0" : text((*format)["duration"]));
            if (const JSONValue* tags = (*format)["tags"]) {
                probe.brand = text((*tags)["major_brand"]);
                while (!probe.brand.empty() && probe.brand.back() == ' ') {
                    probe.brand.pop_back();
                }
            }
        }
        if (const JSONValue* streams = json["streams"];
            streams && streams->asArray() && !streams->asArray()->empty()) {
            const JSONValue& stream = streams->asArray()->front();
            probe.codec = text(stream["codec_name"]);
            probe.codecTag = text(stream["codec_tag_string"]);
            probe.frameRate = text(stream["avg_frame_rate"]);
            auto number = [](const JSONValue* value) {
                return value && value->asInt() ? static_cast<int>(*value->asInt()) : 0;
            };
            probe.width = number(stream["width"]);
            probe.height = number(stream["height"]);
            std::string frames = text(stream["nb_frames"]);
            probe.frames = frames.empty() ? 0 : std::stoi(frames);
            if (const JSONValue* side = stream["side_data_list"]; side && side->asArray()) {
                for (const JSONValue& entry : *side->asArray()) {
                    if (const JSONValue* rotation = entry["rotation"]; rotation && rotation->asDouble()) {
                        probe.rotation = *rotation->asDouble();
                    }
                }
            }
        }
        if (const JSONValue* packets = json["packets"]; packets && packets->asArray()) {
            for (const JSONValue& packet : *packets->asArray()) {
                probe.times.push_back(
                    std::stod(text(packet["pts_time"]).empty() ? "0" : text(packet["pts_time"])));
            }
        }
        return probe;
    }
};

} // namespace obrisk
