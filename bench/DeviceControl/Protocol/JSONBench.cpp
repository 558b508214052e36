// Encoding and parsing the control protocol's two heavy documents (a 1 MiB request and a
// 5,000-node element tree reply) with JSONValue beside nlohmann::json, Boost.JSON, RapidJSON
// (parse and write) and simdjson (parse only: it writes nothing), on the same bytes in the same run;
// beside JSONValue's reading, the floor of the tree it builds: the same tree copied and let go, and
// RapidJSON's own reader building the same JSONValue tree.

#include "Runtime/JSONValue.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using obrisk::JSONArray;
using obrisk::JSONObject;
using obrisk::JSONValue;

// A deterministic pseudo-random sequence, so every run sees the same documents.
struct Sequence {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double fraction() { return static_cast<double>(next() % 1'000'000) / 1'000'000.0; }
    double rounded() { return static_cast<double>(next() % 10'000) / 10'000.0; }
};

// A batch request of mixed calls, about 1 MiB: selectors, typed text with escapes and non-ASCII,
// points, gestures and launch options.
std::string requestText() {
    Sequence random;
    static const char* words[] = {"Settings", "Wi-Fi",   "Bluetooth", "Général",  "日本語",     "Done",
                                  "Cancel",   "Sign in", "tab\there", "quote\"d", "line\nbreak"};
    JSONArray calls;
    std::size_t estimate = 0;
    while (estimate < 1'048'576 - 400) {
        std::uint64_t pick = random.next() % 4;
        JSONObject params{{"deviceId", "7A1C2D3E-4F50-6172-8394-A5B6C7D8E9F0"}};
        if (pick == 0) {
            params.emplace("selector", JSONObject{{"text", words[random.next() % 11]},
                                                  {"index", static_cast<std::int64_t>(random.next() % 5)}});
            params.emplace("settle", 0.25);
        } else if (pick == 1) {
            std::string text;
            for (int i = 0; i < 8; ++i) {
                text += std::string(words[random.next() % 11]) + " ";
            }
            params.emplace("text", text);
        } else if (pick == 2) {
            params.emplace("x", random.fraction());
            params.emplace("y", random.fraction());
            params.emplace("durationMs", static_cast<std::int64_t>(random.next() % 2000));
        } else {
            JSONArray samples;
            for (int i = 0; i < 6; ++i) {
                samples.push_back(
                    JSONObject{{"point", JSONObject{{"x", random.fraction()}, {"y", random.fraction()}}},
                               {"atMilliseconds", i * 16}});
            }
            params.emplace("samples", std::move(samples));
            params.emplace("environment", JSONObject{{"LANG", "de_DE.UTF-8"}, {"DEBUG", "1"}});
            params.emplace("arguments", JSONArray{"-AppleLanguages", "(de)", "--reset"});
        }
        static const char* methods[] = {"device_tap", "device_type", "device_swipe", "device_launch"};
        JSONValue call(JSONObject{{"method", methods[pick]}, {"params", std::move(params)}});
        estimate += call.encoded().size() + 1;
        calls.push_back(std::move(call));
    }
    JSONValue request(
        JSONObject{{"jsonrpc", "2.0"},
                   {"id", 42},
                   {"method", "device_batch"},
                   {"params", JSONObject{{"calls", std::move(calls)}, {"stopOnError", false}}}});
    return request.encoded();
}

// An element tree reply in the compact node form: 5,000 nodes, five children per inner node.
JSONValue node(Sequence& random, int& remaining, int depth) {
    int ref = 5000 - remaining--;
    static const char* roles[] = {"button", "staticText", "cell", "image", "textField", "group"};
    JSONObject out{{"ref", "e" + std::to_string(ref)},
                   {"role", roles[random.next() % 6]},
                   {"frame", JSONObject{{"x", random.rounded()},
                                        {"y", random.rounded()},
                                        {"width", random.rounded()},
                                        {"height", random.rounded()}}}};
    if (random.next() % 2) {
        out.emplace("label", "Item " + std::to_string(ref) + " — Détails");
    }
    if (random.next() % 4 == 0) {
        out.emplace("id", "com.example.app:id/item_" + std::to_string(ref));
    }
    if (random.next() % 3 == 0) {
        out.emplace("class", "android.widget.TextView");
    }
    if (random.next() % 2) {
        out.emplace("interactive", true);
    }
    if (random.next() % 10 == 0) {
        out.emplace("enabled", false);
    }
    JSONArray children;
    for (int i = 0; i < 5 && remaining > 0 && depth < 8; ++i) {
        children.push_back(node(random, remaining, depth + 1));
    }
    if (!children.empty()) {
        out.emplace("children", std::move(children));
    }
    return JSONValue(std::move(out));
}

std::string treeReplyText() {
    Sequence random;
    JSONArray roots;
    int remaining = 5000;
    while (remaining > 0) {
        roots.push_back(node(random, remaining, 0));
    }
    JSONValue reply(
        JSONObject{{"jsonrpc", "2.0"},
                   {"id", 7},
                   {"result", JSONObject{{"nodes", std::move(roots)}, {"count", 5000}}},
                   {"timing", JSONObject{{"queuedMs", 0.012}, {"deviceMs", 41.503}, {"totalMs", 42.001}}}});
    return reply.encoded();
}

const std::string& document(int which) {
    static const std::string request = requestText();
    static const std::string tree = treeReplyText();
    return which == 0 ? request : tree;
}

void setBytes(benchmark::State& state, int which) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document(which).size()));
    state.SetLabel(which == 0 ? "1 MiB request" : "5,000-node tree reply");
}

void parseObrisk(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(JSONValue::parse(text));
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

// What reading builds, without the reading: the parsed tree copied node by node and let go again,
// each string, array and object allocated and freed as a read tree's are.
void copyObrisk(benchmark::State& state) {
    const JSONValue value = JSONValue::parse(document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        JSONValue copy = value;
        benchmark::DoNotOptimize(copy);
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void parseNlohmann(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void parseBoost(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(text));
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void parseRapidJSON(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document parsed;
        parsed.Parse(text.c_str(), text.size());
        if (parsed.HasParseError()) {
            state.SkipWithError("RapidJSON refused the document");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

// Builds a JSONValue from RapidJSON's reader events: values and member names wait on two stacks,
// and each array and object is made at its exact size when it closes.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    bool Null() { return push(JSONValue{}); }
    bool Bool(bool value) { return push(JSONValue{value}); }
    bool Int(int value) { return push(JSONValue{value}); }
    bool Uint(unsigned value) { return push(JSONValue{value}); }
    bool Int64(std::int64_t value) { return push(JSONValue{value}); }
    bool Uint64(std::uint64_t value) { return push(JSONValue{value}); }
    bool Double(double value) { return push(JSONValue{value}); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return push(JSONValue{std::string(text, length)});
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        keys_.emplace_back(text, length);
        return true;
    }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType count) {
        JSONObject object;
        object.reserve(count);
        auto value = values_.end() - static_cast<std::ptrdiff_t>(count);
        auto key = keys_.end() - static_cast<std::ptrdiff_t>(count);
        for (auto name = key; name != keys_.end(); ++name, ++value) {
            object.insert_or_assign(std::move(*name), std::move(*value));
        }
        keys_.erase(key, keys_.end());
        values_.erase(values_.end() - static_cast<std::ptrdiff_t>(count), values_.end());
        return push(JSONValue{std::move(object)});
    }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType count) {
        auto first = values_.end() - static_cast<std::ptrdiff_t>(count);
        JSONArray array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        return push(JSONValue{std::move(array)});
    }

    // The document read, leaving both stacks empty with their room kept for the next.
    JSONValue take() {
        JSONValue result = std::move(values_.back());
        values_.clear();
        keys_.clear();
        return result;
    }

private:
    bool push(JSONValue value) {
        values_.push_back(std::move(value));
        return true;
    }

    std::vector<JSONValue> values_;
    std::vector<std::string> keys_;
};

// RapidJSON's reader, with the same flags as its document above, building the tree JSONValue's
// reader builds: the peer's reading on the floor of our tree.
void parseRapidJSONIntoJSONValue(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    TreeBuilder builder;
    {
        // The same tree as JSONValue's reader makes, or the two would not be doing the same work.
        rapidjson::Reader reader;
        rapidjson::MemoryStream bytes(text.data(), text.size());
        if (!reader.Parse(bytes, builder) || builder.take() != JSONValue::parse(text)) {
            state.SkipWithError("RapidJSON's reader built another tree");
            return;
        }
    }
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::MemoryStream bytes(text.data(), text.size());
        if (!reader.Parse(bytes, builder)) {
            state.SkipWithError("RapidJSON refused the document");
            break;
        }
        benchmark::DoNotOptimize(builder.take());
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void parseSimdjson(benchmark::State& state) {
    // simdjson reads from a padded copy, made once outside the loop.
    simdjson::padded_string text(document(static_cast<int>(state.range(0))));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element parsed;
        if (parser.parse(text).get(parsed) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the document");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void encodeObrisk(benchmark::State& state) {
    JSONValue value = JSONValue::parse(document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.encoded());
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void encodeNlohmann(benchmark::State& state) {
    auto value = nlohmann::json::parse(document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.dump());
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void encodeBoost(benchmark::State& state) {
    auto value = boost::json::parse(document(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::serialize(value));
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

void encodeRapidJSON(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    rapidjson::Document value;
    value.Parse(text.c_str(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        value.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
    }
    setBytes(state, static_cast<int>(state.range(0)));
}

// Argument 0: the request; 1: the tree reply.
BENCHMARK(parseObrisk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyObrisk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseBoost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseRapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseRapidJSONIntoJSONValue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseSimdjson)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeObrisk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeBoost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeRapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
