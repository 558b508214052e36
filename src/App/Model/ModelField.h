#pragma once

// An observed field of one of the app model's parts: views read it and observe it; only the part
// that owns it writes it (through its own setters, which run the follow-up work a field carries).
//
//   auto subscription = model.shown().phase.observe([](const ConnectionPhase& phase) { redraw(phase); });
//   ConnectionPhase now = model.shown().phase.get();
//
// Observers hear of a change only when the new value differs from the old one.
// Light header: standard library only.

#include "Runtime/Observable.h"

#include <utility>

namespace obrisk {

struct DevicesModelTestAccess;

template <class T, class Owner>
class ModelField {
public:
    explicit ModelField(T initial = T{}) : value_(std::move(initial)) { }
    ModelField(const ModelField&) = delete;
    ModelField& operator=(const ModelField&) = delete;

    T get() const { return value_.get(); }
    [[nodiscard]] Subscription observe(typename Observable<T>::Observer observer) const {
        return value_.observe(std::move(observer));
    }

private:
    friend Owner;
    friend struct DevicesModelTestAccess;
    // Returns whether the value differed (and observers were told).
    bool set(T value) { return value_.set(std::move(value)); }
    template <class Mutate>
    bool update(Mutate&& mutate) {
        return value_.update(std::forward<Mutate>(mutate));
    }

    mutable Observable<T> value_;
};

} // namespace obrisk
