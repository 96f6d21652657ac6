// The pairing QR bitmap: size from the module count and scale, hard module edges, refusals.

#include <gtest/gtest.h>

#include <qrencode.h>

#include "ui/pairing/qr_code.h"

namespace kivo::ui {
namespace {

int modulesOf(const QByteArray& text) {
    QRcode* code = QRcode_encodeData(text.size(), reinterpret_cast<const unsigned char*>(text.constData()), 0,
                                     QR_ECLEVEL_M);
    const int width = code ? code->width : -1;
    QRcode_free(code);
    return width;
}

TEST(QrCodeTest, SideIsModulesWithQuietZoneTimesScale) {
    const QByteArray text = QStringLiteral("kivo://pair?ÄÖÜ").toUtf8();
    const int modules = modulesOf(text);
    ASSERT_GT(modules, 0);
    const auto image = QrCode::image(text, 12);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), (modules + 2) * 12);
    EXPECT_EQ(image->height(), (modules + 2) * 12);
    // A fractional scale is rounded to whole pixels per module.
    EXPECT_EQ(QrCode::image(text, 2.6)->width(), (modules + 2) * 3);
}

TEST(QrCodeTest, ModulesArePureBlackOrWhiteBlocksAndTheBorderIsWhite) {
    const auto image = QrCode::image("hello", 4);
    ASSERT_TRUE(image.has_value());
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            const int v = qGray(image->pixel(x, y));
            ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
            // Every pixel equals the top-left pixel of its 4 × 4 module.
            ASSERT_EQ(v, qGray(image->pixel(x / 4 * 4, y / 4 * 4)));
            if (x < 4 || y < 4 || x >= image->width() - 4 || y >= image->height() - 4) {
                ASSERT_EQ(v, 255);
            }
        }
    }
    // The finder pattern's corner module is dark.
    EXPECT_EQ(qGray(image->pixel(4, 4)), 0);
}

TEST(QrCodeTest, RefusesWhatCannotBecomeAnImage) {
    EXPECT_FALSE(QrCode::image(QByteArray(), 12).has_value());
    EXPECT_FALSE(QrCode::image("x", 0.4).has_value());
    EXPECT_FALSE(QrCode::image("x", -3).has_value());
    EXPECT_FALSE(QrCode::image("x", 1e12).has_value());
    // Beyond the capacity of version 40 at level M (2331 bytes).
    EXPECT_FALSE(QrCode::image(QByteArray(4000, 'a'), 1).has_value());
}

}  // namespace
}  // namespace kivo::ui
