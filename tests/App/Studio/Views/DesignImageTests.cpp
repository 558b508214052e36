#include "../RecordingFixture.h"
#include "App/Kit/ElidedLabel.h"
#include "App/Studio/StudioModel.h"
#include "App/Studio/Views/DesignDropZone.h"
#include "App/Studio/Views/DesignImage.h"
#include "App/Studio/Views/DesignPane.h"
#include "App/Studio/Views/StudioPanel.h"
#include "QtTestApp.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QUrl>

#include <libheif/heif.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace obrisk {
namespace {

namespace fs = std::filesystem;

// A design 64 by 128: red above, blue below.
constexpr int designWidth = 64;
constexpr int designHeight = 128;

QImage twoBands() {
    QImage picture(designWidth, designHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, designWidth, designHeight / 2, QColor(255, 0, 0));
    painter.fillRect(0, designHeight / 2, designWidth, designHeight / 2, QColor(0, 0, 255));
    return picture;
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

void writeSVG(const fs::path& file) {
    writeText(
        file,
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"128\">"
        "<rect width=\"64\" height=\"64\" fill=\"#ff0000\"/>"
        "<rect y=\"64\" width=\"64\" height=\"64\" fill=\"#0000ff\"/></svg>\n");
}

// A one-page document whose page is the design's size in points.
void writePDF(const fs::path& file) {
    QPdfWriter writer(QString::fromStdString(file.string()));
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(designWidth, designHeight), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    painter.drawImage(QRect(0, 0, designWidth, designHeight), twoBands());
}

// The design as a phone's HEIC: HEVC-coded, as near lossless as the encoder goes.
bool writeHEIC(const fs::path& file) {
    if (heif_have_encoder_for_format(heif_compression_HEVC) == 0) {
        return false;
    }
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool written =
        heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(designWidth, designHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, designWidth, designHeight, 8).code ==
            heif_error_Ok;
    if (written) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const QImage bands = twoBands();
        for (int y = 0; y < designHeight; ++y) {
            for (int x = 0; x < designWidth; ++x) {
                QRgb pixel = bands.pixel(x, y);
                std::uint8_t* at = plane + y * stride + 3 * x;
                at[0] = static_cast<std::uint8_t>(qRed(pixel));
                at[1] = static_cast<std::uint8_t>(qGreen(pixel));
                at[2] = static_cast<std::uint8_t>(qBlue(pixel));
            }
        }
        heif_encoder_set_lossy_quality(encoder, 100);
        written =
            heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
            heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok;
    }
    if (image != nullptr) {
        heif_image_release(image);
    }
    if (encoder != nullptr) {
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return written;
}

// Blue, green and red of the design's pixel, within the tolerance a lossy format needs.
void expectColour(const RasterImage& design, int x, int y, QColor wanted, int tolerance) {
    ASSERT_EQ(design.format, PixelFormat::bgra8);
    const std::uint8_t* pixel = design.row(y) + 4 * x;
    EXPECT_NEAR(pixel[2], wanted.red(), tolerance) << x << "," << y;
    EXPECT_NEAR(pixel[1], wanted.green(), tolerance) << x << "," << y;
    EXPECT_NEAR(pixel[0], wanted.blue(), tolerance) << x << "," << y;
}

struct DesignDrop : ::testing::Test {
    LoopMainExecutor main;
    studio_test::ScratchFolder scratch;
    StudioModel studio{scratch.path() / "captures"};

    DesignDrop() {
        test::qtApplication();
        studio.setExecutor(main.executor());
    }

    // Drops `file` on the Design tab's zone, as a person drags it there; whether it was taken.
    static bool drop(DesignDropZone& zone, const fs::path& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        QPointF at(zone.width() / 2.0, zone.height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &dropped);
        return dropped.isAccepted();
    }
};

// Every format the open dialog offers loads as the design at its own size, dropped on the Design
// tab as a person drops it, and the dialog offers exactly the formats this system reads.
TEST_F(DesignDrop, EveryOfferedFormatLoadsAsTheDesignAtItsOwnSize) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 640);
    panel.show();
    studio.tab.set(StudioModel::Tab::design);
    DesignDropZone& zone = *panel.design()->dropZone();
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> write;
        int tolerance; // what the format's coding may change in a colour
    };
    const Case cases[] = {
        {"design.png",
         [](const fs::path& f) { return twoBands().save(QString::fromStdString(f.string()), "PNG"); }, 0},
        {"design.jpg",
         [](const fs::path& f) { return twoBands().save(QString::fromStdString(f.string()), "JPEG", 95); },
         24},
        {"design.tiff",
         [](const fs::path& f) { return twoBands().save(QString::fromStdString(f.string()), "TIFF"); }, 0},
        {"design.svg",
         [](const fs::path& f) {
             writeSVG(f);
             return true;
         },
         0},
        {"design.pdf",
         [](const fs::path& f) {
             writePDF(f);
             return fs::file_size(f) > 0;
         },
         8},
        {"design.heic", writeHEIC, 24},
    };
    const QString filter = DesignImage::dialogFilter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / c.name;
        ASSERT_TRUE(c.write(file)) << "the fixture could not be written";
        EXPECT_TRUE(filter.contains(QStringLiteral("*.") +
                                    QString::fromStdString(file.extension().string().substr(1))))
            << filter.toStdString();
        ASSERT_TRUE(drop(zone, file)) << studio.message.get().value_or("");
        EXPECT_EQ(studio.designName.get(), c.name);
        EXPECT_FALSE(studio.message.get());
        std::shared_ptr<const RasterImage> design = studio.overlays.overlayState().design;
        ASSERT_TRUE(design);
        EXPECT_EQ(design->width, designWidth);
        EXPECT_EQ(design->height, designHeight);
        expectColour(*design, designWidth / 2, designHeight / 4, QColor(255, 0, 0), c.tolerance);
        expectColour(*design, designWidth / 2, designHeight * 3 / 4, QColor(0, 0, 255), c.tolerance);
    }
    test::settleLayouts();
    test::screenshot(panel, QStringLiteral("studio-design-heic"));
    EXPECT_EQ(filter, QStringLiteral("Images (*.png *.jpg *.jpeg *.pdf *.svg *.heic *.tif *.tiff)"))
        << "this system reads every format offered";
}

// A damaged file of any of those formats is refused by name, and the design shown stays.
TEST_F(DesignDrop, ADamagedFileIsRefusedAndTheDesignShownStays) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 640);
    studio.tab.set(StudioModel::Tab::design);
    DesignDropZone& zone = *panel.design()->dropZone();
    const fs::path good = scratch.path() / "login.svg";
    writeSVG(good);
    ASSERT_TRUE(drop(zone, good));
    const fs::path heic = scratch.path() / "whole.heic";
    std::string head;
    if (writeHEIC(heic)) {
        std::ifstream in(heic, std::ios::binary);
        head.assign(std::istreambuf_iterator<char>(in), {});
        head.resize(head.size() / 3); // the coded picture cut short
    }
    const std::pair<const char*, std::string> damaged[] = {
        {"broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\""},
        {"broken.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog"},
        {"broken.heic", head},
        {"notes.png", "not a picture"},
        {"empty.png", ""},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        if (bytes.empty() && std::string(name) == "broken.heic") {
            continue; // no encoder to make it with
        }
        writeText(scratch.path() / name, bytes);
        EXPECT_FALSE(drop(zone, scratch.path() / name));
        EXPECT_EQ(studio.message.get(), std::string(name) + " isn't an image Studio can read.");
        EXPECT_EQ(studio.designName.get(), "login.svg");
        EXPECT_TRUE(studio.overlays.overlayState().design);
    }
}

} // namespace
} // namespace obrisk
