#pragma once

// Strings copied for a child's argv or envp, alive as long as the spawn needs them. Light header.
//
//   ChildStrings argv;
//   argv.add(program);
//   ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.terminated(), envp.terminated());

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class ChildStrings {
public:
    // An envp of "name=value" entries.
    static ChildStrings environment(const std::map<std::string, std::string>& variables) {
        ChildStrings strings;
        for (const auto& [name, value] : variables) {
            strings.add(name + "=" + value);
        }
        return strings;
    }

    void add(std::string text) { storage_.push_back(std::move(text)); }
    // The null-terminated array exec takes, valid until the next add.
    char* const* terminated() {
        pointers_.clear();
        for (auto& text : storage_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

} // namespace obrisk
