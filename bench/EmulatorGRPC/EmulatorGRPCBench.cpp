// A full-panel RGBA screenshot (1080x2400, 10.4 MB) fetched from the same grpc++ server
// by our client and by grpc++'s own generated client, in the same run.
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "FakeEmulatorService.h"

#include "emulator_controller.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <csignal>
#include <memory>

namespace {

using namespace std::chrono_literals;
namespace control = android::emulation::control;

constexpr int width = 1080;
constexpr int height = 2400;

obrisk::testbed::FakeEmulatorServer& server() {
    static obrisk::testbed::FakeEmulatorServer instance([] {
        std::signal(SIGPIPE, SIG_IGN);
        obrisk::testbed::FakeEmulatorOptions options;
        options.panelWidth = width;
        options.panelHeight = height;
        return options;
    }());
    return instance;
}

void OursScreenshot(benchmark::State& state) {
    auto connection = obrisk::GRPCConnection::connect(server().port(), std::nullopt);
    auto request = obrisk::EmulatorMessages::imageRequest(width, height);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = connection->unaryWait(obrisk::EmulatorMessages::getScreenshot, request, 10s);
        if (!reply) {
            state.SkipWithError("no screenshot");
            break;
        }
        auto pixels = obrisk::EmulatorMessages::pixels(*reply);
        auto frame = obrisk::EmulatorMessages::frame(*reply);
        if (!pixels || !frame || frame->width != width) {
            state.SkipWithError("unreadable screenshot");
            break;
        }
        bytes += pixels->size();
        benchmark::DoNotOptimize(pixels->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    connection->close();
}

void GrpcppScreenshot(benchmark::State& state) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                             grpc::InsecureChannelCredentials(), arguments);
    auto stub = control::EmulatorController::NewStub(channel);
    control::ImageFormat request;
    request.set_format(1);
    request.set_width(width);
    request.set_height(height);
    std::size_t bytes = 0;
    for (auto _ : state) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        control::Image reply;
        auto status = stub->getScreenshot(&context, request, &reply);
        if (!status.ok() || reply.format().width() != width) {
            state.SkipWithError("no screenshot");
            break;
        }
        bytes += reply.image().size();
        benchmark::DoNotOptimize(reply.image().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A clipboard text just under the request limit: the upload waits on the server's windows.
const std::string& bigText() {
    static const std::string text(obrisk::GRPCConnection::maxMessage - 16, 'q');
    return text;
}

void OursClipboardUpload(benchmark::State& state) {
    auto connection = obrisk::GRPCConnection::connect(server().port(), std::nullopt);
    auto request = obrisk::EmulatorMessages::clipboard(bigText());
    for (auto _ : state) {
        if (!connection->unaryWait(obrisk::EmulatorMessages::setClipboard, request, 10s)) {
            state.SkipWithError("not set");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
    connection->close();
}

void GrpcppClipboardUpload(benchmark::State& state) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxSendMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                             grpc::InsecureChannelCredentials(), arguments);
    auto stub = control::EmulatorController::NewStub(channel);
    control::ClipData request;
    request.set_text(bigText());
    for (auto _ : state) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        control::Empty reply;
        if (!stub->setClipboard(&context, request, &reply).ok()) {
            state.SkipWithError("not set");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.ByteSizeLong()));
}

BENCHMARK(OursScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(GrpcppScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(OursClipboardUpload)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(GrpcppClipboardUpload)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace
