#pragma once

// Where a design file is dropped or chosen in the Studio's Design tab: a symbol, the design's name
// (or "Drop a design file"), and "Choose" or, once a design is loaded, "Remove". Its border is
// dashed while no design is loaded and solid once one is; while files are dragged over it the
// border thickens in the accent colour and the zone grows a little on the quick spring.
//
//   auto* zone = new DesignDropZone(parent);
//   zone->onDrop = [&](const std::filesystem::path& file) { return load(file); };
//   zone->setDesign(true, "login.png");     // false: the empty look
//
// Main thread only.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace obrisk {

class ElidedLabel;
class MotionValue;
class PaneButton;
class ToolButton;

class DesignDropZone final : public QWidget {
public:
    explicit DesignDropZone(QWidget* parent = nullptr);

    // The first dropped file; true when it loaded (the drop is accepted then).
    std::function<bool(const std::filesystem::path&)> onDrop;
    std::function<void()> onChoose;
    std::function<void()> onRemove;

    // Whether a design is loaded, and its name ("Drop a design file" shows without one).
    void setDesign(bool loaded, const std::optional<std::string>& name);
    bool loaded() const { return loaded_; }
    bool dropTargeted() const { return targeted_; }
    QString symbol() const;
    ElidedLabel* nameLabel() const noexcept { return name_; }
    PaneButton* chooseButton() const noexcept { return choose_; }
    ToolButton* removeButton() const noexcept { return remove_; }
    // 0 at rest, 1 while files are over it.
    MotionValue& targetMotion() { return *grow_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setTargeted(bool targeted);

    bool loaded_ = false;
    bool targeted_ = false;
    ElidedLabel* name_ = nullptr;
    PaneButton* choose_ = nullptr;
    ToolButton* remove_ = nullptr;
    MotionValue* grow_ = nullptr;
};

} // namespace obrisk
