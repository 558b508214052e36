#pragma once

#include "App/Model/AgentModel.h"
#include "App/Services/EmulatorServices.h"

#include <string_view>

namespace obrisk {

// No receipts (every AVD is standard) and no creation: the base of fleets that tests script.
class AbsentFleetService : public AgentFleet {
public:
    static constexpr std::string_view unavailableText = "Creating devices isn't offered in this build.";

    explicit AbsentFleetService(AgentModel& model) : model_(model) { }
    boost::asio::awaitable<ControlEmulatorProfile> emulatorProfile(std::string) override {
        co_return ControlEmulatorProfile::standard;
    }
    boost::asio::awaitable<std::string> managedAVD(std::string, ControlEmulatorProfile) override {
        refuse();
        co_return std::string();
    }
    boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>> simulatorChoices() override {
        refuse();
        co_return std::vector<SimulatorRuntimeChoice>{};
    }
    boost::asio::awaitable<std::string> createSimulator(std::string, std::string, std::string) override {
        refuse();
        co_return std::string();
    }
    boost::asio::awaitable<std::vector<AndroidImageChoice>> androidImages() override {
        refuse();
        co_return std::vector<AndroidImageChoice>{};
    }
    boost::asio::awaitable<std::vector<std::string>> androidProfiles() override {
        refuse();
        co_return std::vector<std::string>{};
    }
    boost::asio::awaitable<void> createAVD(std::string, std::string, std::string,
                                           ControlEmulatorProfile) override {
        refuse();
        co_return;
    }
    std::string selectedImage(const std::vector<AndroidImageChoice>&, ControlEmulatorProfile) override {
        refuse();
    }

private:
    [[noreturn]] void refuse() const {
        std::rethrow_exception(model_.unavailable(std::string(unavailableText)));
    }
    AgentModel& model_;
};

} // namespace obrisk
