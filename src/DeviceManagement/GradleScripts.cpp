#include "DeviceManagement/GradleScripts.h"

#include "DeviceManagement/BuildPattern.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ProjectFiles.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/JSONValue.h"

#include <algorithm>
#include <system_error>

namespace obrisk {

namespace gradleScriptsDetail {

const BuildPattern& modulePattern() {
    static const BuildPattern pattern(R"re(["'](:[A-Za-z0-9_:-]+)["'])re");
    return pattern;
}

const BuildPattern& commentPattern() {
    static const BuildPattern pattern(R"re("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|/\*[\s\S]*?\*/|//[^\r\n]*)re");
    return pattern;
}

const BuildPattern& legacyPluginPattern() {
    static const BuildPattern pattern(
        R"re(\bapply\s*(?:plugin\s*:\s*["']com\.android\.application["']|\(\s*plugin\s*=\s*["']com\.android\.application["']\s*\)))re");
    return pattern;
}

const BuildPattern& pluginsBlockPattern() {
    static const BuildPattern pattern(
        R"re((?s)(?:\bid\s*(?:\(\s*["']com\.android\.application["']\s*\)|["']com\.android\.application["'])|\balias\s*\(\s*libs\.plugins\.android\.application\s*\))(?:(?!\bid\s*(?:\(|["'])|\balias\s*\(|[{};]).)*)re");
    return pattern;
}

const BuildPattern& optOutPattern() {
    static const BuildPattern pattern(R"re(\bapply\s+false\b)re");
    return pattern;
}

} // namespace gradleScriptsDetail

std::optional<std::string> readGradleFile(const std::filesystem::path& folder, std::string_view base) {
    std::error_code error;
    std::filesystem::path chosen = folder / (std::string(base) + ".kts");
    if (!std::filesystem::exists(std::filesystem::symlink_status(chosen, error))) {
        chosen = folder / std::string(base);
        if (!std::filesystem::exists(std::filesystem::symlink_status(chosen, error))) {
            return std::nullopt;
        }
    }
    std::optional<std::string> text = readProjectFile(chosen);
    if (!text) {
        // A dangling link: it exists as a name but holds nothing to read.
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), chosen.string());
    }
    if (!isValidUtf8(*text)) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), chosen.string());
    }
    return text;
}

std::string gradleCode(std::string_view script) {
    std::string code(script);
    auto matches = gradleScriptsDetail::commentPattern().findAll(script);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        if (match->text.starts_with("//") || match->text.starts_with("/*")) {
            code.replace(match->begin, match->end - match->begin, " ");
        }
    }
    return code;
}

bool hasApplicationPlugin(std::string_view script) {
    const std::string code = gradleCode(script);
    if (gradleScriptsDetail::legacyPluginPattern().matches(code)) {
        return true;
    }
    for (const auto& declaration : gradleScriptsDetail::pluginsBlockPattern().findAll(code)) {
        if (!gradleScriptsDetail::optOutPattern().matches(declaration.text)) {
            return true;
        }
    }
    return false;
}

std::filesystem::path gradleModuleFolder(const std::filesystem::path& root, std::string_view module) {
    std::filesystem::path folder = root;
    std::size_t start = 0;
    while (start <= module.size()) {
        std::size_t colon = module.find(':', start);
        std::string_view piece =
            module.substr(start, colon == std::string_view::npos ? module.size() - start : colon - start);
        if (!piece.empty()) {
            folder /= std::string(piece);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    return folder;
}

std::vector<std::string> gradleModules(const std::filesystem::path& root) {
    const std::string settings = gradleCode(readGradleFile(root, "settings.gradle").value_or(""));
    std::vector<std::string> candidates{":"};
    for (auto& match : gradleScriptsDetail::modulePattern().findAll(settings)) {
        candidates.push_back(std::move(match.group));
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const std::string& a, const std::string& b) { return canonicalLess(a, b); });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::string> modules;
    for (auto& candidate : candidates) {
        auto script = readGradleFile(gradleModuleFolder(root, candidate), "build.gradle");
        if (script && hasApplicationPlugin(*script)) {
            modules.push_back(std::move(candidate));
        }
    }
    return modules;
}

bool isJavaScriptMobile(const std::filesystem::path& folder) noexcept {
    auto manifest = readProjectJSONObject(folder / "package.json");
    return manifest && (manifestDepends(*manifest, "expo") || manifestDepends(*manifest, "react-native"));
}

} // namespace obrisk
