// The bed centre against LightBurn's own field size: with the device found
// at start-up (the stand-in LightBurn running, its preferences naming the
// device), a centre off that field is refused; the same centre is taken
// when the field is only the settings' guess (test_gui_setup).

#include "support/cycle_fixture.h"

#include <QDir>

TEST_F(CycleTest, WithLightBurnsFieldKnownACentreOffItIsRefused)
{
    QDir(user_home.path()).mkpath(".config/LightBurn");
    testing_support::write_file(QDir(user_home.path()).filePath(".config/LightBurn/prefs.ini"),
                                R"({"DeviceList": [{"name": "Fiber 110", "width": 110, "height": 110}]})");
    cfg["lightburn"]["exe_path"] = standin->exe().toStdString();
    standin->export_env(1.0);
    start_station();
    windows->set_main_title("untitled - LightBurn 1.7 - Fiber 110");
    sign_in_operator();
    ASSERT_TRUE(wait_for([&] { return st->supervisor().device().has_value(); }, 20000));
    st->supervisor().heartbeat_timer()->stop();

    st->show_setup(QString(""));
    gui::settle();
    EXPECT_EQ(text_of("bed_note"), "AUTO: middle of LightBurn device 'Fiber 110' (110 × 110 mm).");
    auto save = [&](const QString& x, const QString& y) {
        for (auto [name, text] : {std::pair{"X", x}, std::pair{"Y", y}}) {
            QLineEdit* e = gui::entry(stage(), name);
            ASSERT_NE(e, nullptr) << name;
            e->clear();
            gui::type(e, text);
        }
        ASSERT_TRUE(click("SAVE CENTER"));
    };
    const QString off = "The centre must be on the laser field (110 × 110 mm): X from 0 to 110, Y from 0 to 110.";
    const QString cases[][3] = {{"50", "500", off}, {"110.5", "10", off}, {"-1", "10", off}};
    const QByteArray before = testing_support::read_file(path("config.json"));
    for (const auto& c : cases) {
        save(c[0], c[1]);
        EXPECT_EQ(text_of("bed_note"), c[2]) << c[0].toStdString() << " " << c[1].toStdString();
        EXPECT_EQ(testing_support::read_file(path("config.json")), before);
    }
    save("110", "0");
    EXPECT_EQ(ctx().settings().bed_center(), std::make_pair(110.0, 0.0));
    EXPECT_EQ(text_of("bed_note"), "Typed in. AUTO uses the middle of the laser field (110 × 110 mm).");
}
