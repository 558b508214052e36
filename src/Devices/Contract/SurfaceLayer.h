#pragma once

// What a device view shows straight from a shared surface the device writes: the surface last
// handed to it. Readers outside the view (a browser stream) take the contents and the surface's
// seed on their own threads, so the layer outlives the view that holds it and is safe anywhere.
//
//   auto layer = std::make_shared<SurfaceLayer>();
//   layer->setContents(surface);              // the view, for each new surface
//   if (auto shown = layer->contents()) { ... shown->seed() ... }
//
// Light header.

#include <memory>
#include <mutex>

namespace obrisk {

class SimSurface;

class SurfaceLayer {
public:
    void setContents(std::shared_ptr<SimSurface> surface) {
        std::lock_guard lock(mutex_);
        contents_ = std::move(surface);
    }
    std::shared_ptr<SimSurface> contents() const {
        std::lock_guard lock(mutex_);
        return contents_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SimSurface> contents_;
};

// A device view whose picture is a surface layer's contents.
class SurfaceLayerShowing {
public:
    virtual ~SurfaceLayerShowing() = default;
    virtual std::shared_ptr<SurfaceLayer> surfaceLayer() const = 0;
};

} // namespace obrisk
