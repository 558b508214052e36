#include "App/Shell/Views/OpenURLField.h"

#include "App/Shell/ViewModel/FakeShellModel.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

struct FieldFixture {
    FieldFixture() {
        model.selected = "sim:A";
        model.urlEntry = true;
        field.emplace(model, model, model, model);
        field->show();
        settle();
    }
    void type(const QString& text) {
        field->field()->setText(text);
        QTest::keyClick(field->field(), Qt::Key_Return);
    }

    QApplication& app = qtApplication();
    FakeShellModel model;
    std::optional<OpenURLField> field;
};

TEST(OpenURLField, ReturnOpensWhatWasTypedAsOneAddressAndEmptiesTheField) {
    FieldFixture f;
    EXPECT_TRUE(f.field->field()->hasFocus());
    f.type(QStringLiteral("  example.com:8080 "));
    EXPECT_EQ(f.model.openedURLs, std::vector<std::string>{"https://example.com:8080"});
    EXPECT_EQ(f.model.notice(), "Opened example.com:8080");
    EXPECT_TRUE(f.field->field()->text().isEmpty());
    EXPECT_FALSE(f.model.showsURLEntry());

    f.type(QStringLiteral("tel:12345"));
    EXPECT_EQ(f.model.notice(), "That doesn't look like a URL.");
    f.model.noticeText.reset();
    f.type(QStringLiteral("   "));
    EXPECT_EQ(f.model.notice(), std::nullopt);
    EXPECT_EQ(f.model.openedURLs.size(), 1u);
}

TEST(OpenURLField, EscapeClosesWithoutOpeningAndTheDeviceGetsTheKeyboardBack) {
    FieldFixture f;
    f.field->field()->setText(QStringLiteral("example.com"));
    QTest::keyClick(f.field->field(), Qt::Key_Escape);
    EXPECT_FALSE(f.model.showsURLEntry());
    EXPECT_TRUE(f.model.openedURLs.empty());
    f.field->hide();
    EXPECT_TRUE(f.model.logged("focus sim:A"));

    // A device in its own window keeps its own keyboard focus.
    FieldFixture popped;
    popped.model.popped.ids = {"sim:A"};
    popped.field->hide();
    EXPECT_FALSE(popped.model.logged("focus sim:A"));
}

} // namespace
} // namespace obrisk
