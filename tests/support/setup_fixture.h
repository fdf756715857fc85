#pragma once
// A real Station for the setup screen's tests: programs written into its
// programs folder, the file dialogs answered by the test, an operator
// signed in through the sign-in screen, and looks into config.json, the
// program state files and the register.

#include "app/screens/setup.h"
#include "app/screens/setup_env.h"
#include "programs/program.h"
#include "support/station_fixture.h"

#include <QFile>
#include <QLabel>

class SetupTest : public StationTest {
protected:
    QStringList picks;   // what the next file dialogs answer, in order
    QStringList asked;   // the titles of the dialogs opened

    void SetUp() override
    {
        StationTest::SetUp();
        setup_ui::set_picker([this](const setup_ui::PickRequest& r) {
            asked << r.title;
            return picks.isEmpty() ? QString() : picks.takeFirst();
        });
    }

    void TearDown() override
    {
        setup_ui::set_picker({});
        StationTest::TearDown();
    }

    // A LightBurn project with the given layers (index, name, settings) and
    // shapes.
    static QByteArray project(const QStringList& layers, const QString& shapes = {})
    {
        QString body = layers.join(QString());
        body += shapes;
        return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n") +
                body + QStringLiteral("</LightBurnProject>\n"))
            .toUtf8();
    }
    static QString layer(int index, const QString& name, const QString& settings = {})
    {
        return QStringLiteral("    <CutSetting type=\"Scan\">\n        <index Value=\"%1\"/>\n"
                              "        <name Value=\"%2\"/>\n%3    </CutSetting>\n")
            .arg(index)
            .arg(name, settings);
    }
    static QString setting(const char* tag, const QString& value)
    {
        return QStringLiteral("        <%1 Value=\"%2\"/>\n").arg(QString::fromLatin1(tag), value);
    }
    // A 10 mm QR spot on the layer with index 1, and a {SERIAL} text on layer 0.
    static QString spot_and_text()
    {
        return QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"1\" W=\"10\" H=\"10\" Cr=\"0\">\n"
                              "        <XForm>1 0 0 1 40 30</XForm>\n    </Shape>\n"
                              "    <Shape Type=\"Text\" CutIndex=\"0\" Font=\"Arial\" Str=\"SN {SERIAL}\" H=\"3\">\n"
                              "        <XForm>1 0 0 1 40 10</XForm>\n    </Shape>\n");
    }
    static QByteArray plate()
    {
        return project({layer(0, "Logo", setting("maxPower", "30")),
                        layer(1, "QR", setting("numPasses", "2") + setting("maxPower", "35") +
                                           setting("frequency", "30000"))},
                       spot_and_text());
    }

    QString put_program(const QString& name, const QByteArray& data = plate())
    {
        QDir(home.path()).mkpath("programs");
        const QString p = path("programs/" + name + ".lbrn2");
        testing_support::write_file(p, data);
        return p;
    }

    // The station started, Anna signed in; where sign-in leads is left as it is.
    void start_signed_in()
    {
        start();
        if (!db().operators().contains("Anna")) db().add_operator("Anna");
        st->show_login();
        gui::settle();
        ASSERT_TRUE(click("Anna"));
    }

    void open_setup(const QString& preselect = QString())
    {
        st->show_setup(preselect);
        gui::settle();
        ASSERT_NE(setup(), nullptr);
    }

    SetupScreen* setup() const
    {
        for (auto* s : stage()->findChildren<SetupScreen*>())
            if (s->isVisibleTo(stage())) return s;
        return nullptr;
    }

    QString text_of(const QString& object_name, QWidget* root = nullptr) const
    {
        QWidget* r = root ? root : stage();
        for (auto* l : r->findChildren<QLabel*>(object_name))
            if (l->isVisibleTo(r)) return l->text();
        return QString();
    }
    QColor color_of(const QString& object_name) const
    {
        for (auto* l : stage()->findChildren<QLabel*>(object_name))
            if (l->isVisibleTo(stage())) return l->palette().color(QPalette::WindowText);
        return QColor();
    }
    QWidget* named(const QString& object_name) const
    {
        for (auto* w : stage()->findChildren<QWidget*>(object_name))
            if (w->isVisibleTo(stage())) return w;
        return nullptr;
    }
    // Clicks the button named text inside the widget named box (an adjuster, say).
    bool click_in(const QString& box, const QString& text)
    {
        QWidget* w = named(box);
        if (!w) return false;
        const bool ok = gui::click(w, text);
        gui::settle();
        return ok;
    }
    QLineEdit* field(const QString& accessible_name) const { return gui::entry(stage(), accessible_name); }
    void set_field(const QString& accessible_name, const QString& text)
    {
        QLineEdit* e = field(accessible_name);
        ASSERT_NE(e, nullptr) << accessible_name.toStdString();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        gui::type(e, text);
        gui::settle();
    }

    QByteArray config_file() const { return testing_support::read_file(path("config.json")); }
    json config_json() const { return json::parse(config_file().toStdString()); }
};
