// Frames of the splash as the window shows them, at 0.3 s (the beam
// dropping), 1.0 s (the logos coming in), 2.0 s (everything whole) and
// during the lift, at the design size and at 4K: checked at telling pixels,
// and saved as PNGs into $SPLASH_SHOTS when that names a folder.
//
//   xvfb-run -s "-screen 0 3840x2160x24" env QT_QPA_PLATFORM=xcb SPLASH_SHOTS=/tmp/shots build/tests/test_splash_look

#include "support/splash_fixture.h"

#include <QDir>
#include <QScreen>
#include <QLabel>
#include <QVBoxLayout>

using splash::Splash;

namespace {

// Tests look for this exact colour: finding it means the splash leaves that spot uncovered.
const QColor BELOW(40, 90, 160);   // the window under the splash

// Sums the three channel differences and ignores alpha, so results run from 0 to 765; (45, 88,
// 160) against BELOW gives 5 + 2 + 0 = 7.
int distance(QRgb a, const QColor& b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// Whether some pixel of img inside r is within tol of c.
bool has_colour(const QImage& img, const QRect& r, const QColor& c, int tol)
{
    // Clipping keeps pixel() inside the image; a rectangle wholly outside leaves nothing to scan
    // and the answer is false.
    const QRect in = r & img.rect();
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (distance(img.pixel(x, y), c) <= tol) return true;
    return false;
}

} // namespace

class SplashLook : public SplashTest, public ::testing::WithParamInterface<QSize> {
protected:
    // Returns the current frame for pixel checks, so at() must have set the time first. Saving is
    // a side effect that happens only when the folder variable is set.
    QImage shot(const char* name)
    {
        // RGB32 makes every pixel opaque, which lets the tests compare pixels with qRgb() values
        // directly.
        const QImage img = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString folder = qEnvironmentVariable("SPLASH_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            // For example, splash_1440x860_0.3s.png for the grab and
            // splash_1440x860_0.3s_screen.png for the screen.
            auto file = [&](const char* kind) {
                return QDir(folder).filePath(QStringLiteral("splash_%1x%2_%3%4.png")
                                                 .arg(img.width())
                                                 .arg(img.height())
                                                 .arg(QString::fromUtf8(name), QString::fromUtf8(kind)));
            };
            img.save(file(""));
            // On a real display server, also what reached the screen.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                // The condition is never met, so this just gives the display time to show the
                // frame before the screen is read.
                testing_support::wait_until([] { return false; }, 200);
                root->screen()->grabWindow(root->winId()).save(file("_screen"));
            }
        }
        return img;
    }
};

TEST_P(SplashLook, FramesShowTheBeamThePiecesAndTheLift)
{
    const QSize size = GetParam();
    root->resize(size);
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, BELOW);
    root->setPalette(pal);
    auto* label = new QLabel(QStringLiteral("THE STATION UNDERNEATH"), root.get());
    // The label stays in the bottom 120 rows, clear of the pixel at x = 5 that the lift check
    // expects in plain BELOW.
    label->setGeometry(0, size.height() - 120, size.width(), 100);
    label->show();
    QCoreApplication::processEvents();

    ASSERT_TRUE(make(setup(10, [] { return true; })));
    const int w = size.width(), h = size.height(), cx = w / 2;

    at(0.3);
    ASSERT_TRUE(sp->tip_shown());
    const int tip = sp->beam_y();
    QImage img = shot("0.3s");
    EXPECT_GT(qRed(img.pixel(cx, tip / 2)), 200) << "lit above the tip";
    // The sample lies a tenth of the height under the tip, clamped to the last row in case the tip
    // is near the bottom.
    EXPECT_LT(qRed(img.pixel(cx, std::min(h - 1, tip + h / 10))), 60) << "covered below the tip";
    EXPECT_EQ(img.pixel(cx, tip), qRgb(255, 255, 255)) << "the tip";
    EXPECT_FALSE(has_colour(img, QRect(0, 0, w, h), BELOW, 0));

    at(1.0);
    img = shot("1.0s");
    const auto logo = sp->piece(Splash::LOGO_PIECE);
    EXPECT_GT(logo.alpha, 0.5);
    EXPECT_LT(logo.alpha, 1.0);
    // The tolerance is wide because the half-faded logo is still mixed with what lies behind it;
    // the checks at 2.0 s are tighter.
    EXPECT_TRUE(has_colour(img, logo.rect, QColor(217, 45, 32), 90)) << "the logo's red, fading in";
    EXPECT_GT(qRed(img.pixel(cx, h - 5)), 200) << "the beam reaches the bottom";

    at(2.0);
    img = shot("2.0s");
    const QRect title = sp->piece(Splash::TITLE_PIECE).rect;
    EXPECT_TRUE(has_colour(img, title, QColor(242, 244, 247), 6)) << "DREVO in white";
    EXPECT_TRUE(has_colour(img, title, QColor(255, 92, 92), 12)) << "KALMERIX ends hot";
    EXPECT_TRUE(has_colour(img, sp->piece(Splash::TAG_PIECE).rect, QColor(139, 147, 163), 20)) << "the tag line";
    EXPECT_TRUE(has_colour(img, sp->piece(Splash::DK_PIECE).rect, QColor(0xe8, 0x3a, 0x40), 60)) << "the DK badge";
    EXPECT_EQ(sp->status_text(), QStringLiteral("Ready  ✓"));

    at(9.75);
    img = shot("lift");
    const int curtain = sp->curtain();
    // Above a fifth of the height, the row sampled next is higher than the label: at 860, curtain
    // is at least 173, so row 689 or less against the label's top at 740.
    ASSERT_GT(curtain, h / 5);
    EXPECT_EQ(QColor(img.pixel(5, h - curtain + 2)), BELOW) << "uncovered at the bottom";
    EXPECT_NE(QColor(img.pixel(5, h - curtain - 3)), BELOW) << "the splash above";
    at(10.0);
    // Exactly one call: a splash that never finishes and one that reports twice both fail.
    EXPECT_EQ(done_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SplashLook, ::testing::Values(QSize(1440, 860), QSize(3840, 2160)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, hence
                             // at_1440x860.
                             return QStringLiteral("at_%1x%2").arg(info.param.width()).arg(info.param.height()).toStdString();
                         });
