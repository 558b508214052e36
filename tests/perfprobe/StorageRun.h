// Runs perfprobe's storage commands on a simulator built on disk and snapshots trees, for
// the recovery, archive and reclaim tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "RunTool.h"
#include "StorageFixture.h"

namespace obrisk::testing {

inline const std::string kStoragePerfprobe = std::string(OBRISK_BIN_DIR) + "/perfprobe";
inline const std::string kStorageUdid = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";

struct StorageRun {
    nlohmann::json reply;
    std::string err;
    int status = -1;
};

inline StorageRun storageCommand(const std::string& command, const nlohmann::json& request) {
    auto r = runTool(kStoragePerfprobe, {command, request.dump()});
    StorageRun out{nlohmann::json(), r.err, r.status};
    if (r.status == 0) {
        out.reply = nlohmann::json::parse(r.out);
    }
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// What a tree holds, keyed by relative path: kind, content, mode, owner, modification time
// and inode (the inode only where `inodes` asks for it).
inline std::map<std::string, std::string> snapshot(const std::string& root, bool inodes = true) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root)) {
        return out;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        struct stat st { };
        ::lstat(it->path().c_str(), &st);
        std::string rel = std::filesystem::relative(it->path(), root).string();
        std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" +
                        std::to_string(st.st_gid) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
        if (inodes) {
            v += ":" + std::to_string(st.st_ino);
        }
        if (S_ISREG(st.st_mode)) {
            v += ":" + std::to_string(std::hash<std::string>()(readFile(it->path())));
        }
        out[rel] = v;
    }
    return out;
}

// The snapshot without the given paths, such as directories whose times moving changes.
inline std::map<std::string, std::string> without(std::map<std::string, std::string> snap,
                                                  std::initializer_list<const char*> paths) {
    for (const char* p : paths) {
        snap.erase(p);
    }
    return snap;
}

// A simulator with a data directory in a fresh device set.
class StorageSimulator {
public:
    StorageSimulator() {
        set.dir(kStorageUdid + "/data");
        data = set.path(kStorageUdid + "/data");
        device = set.path(kStorageUdid);
    }
    nlohmann::json request(std::optional<std::vector<std::string>> selected = std::nullopt) const {
        nlohmann::json r{{"udid", kStorageUdid}, {"data_directory", data}};
        if (selected) {
            r["selected"] = *selected;
        }
        return r;
    }
    std::string d(const std::string& relative) const { return kStorageUdid + "/data/" + relative; }
    std::string token(const nlohmann::json& request) const {
        auto r = storageCommand("ios-storage-cleanup-preview", request);
        return r.status == 0 ? r.reply["expect"].get<std::string>() : "";
    }
    StorageRun change(const std::string& command, const std::string& token,
                      std::optional<std::vector<std::string>> selected = std::nullopt) const {
        return storageCommand(command, {{"target", request(selected)}, {"expect", token}});
    }
    std::string setPath(const std::string& token, const std::string& prefix = ".storage-recovery-") const {
        return device + "/" + prefix + token.substr(7);
    }

    StorageFixture set;
    std::string data;
    std::string device;
};

} // namespace obrisk::testing
