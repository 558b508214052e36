#pragma once

// An app that identified itself on a capture session's relay: its bundle or package id and the
// name it gave (its id when it gave none). Light header.

#include <string>

namespace obrisk {

struct NetworkApp {
    std::string id;
    std::string name;

    friend bool operator==(const NetworkApp&, const NetworkApp&) = default;
};

} // namespace obrisk
