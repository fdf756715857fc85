// The pre-lase self-check in the part cycle, on the real window against the
// stand-in LightBurn: a job whose code would not scan is refused before
// LightBurn hears of it (the part stays RESERVED, the banner says which code
// and why) and TRY AGAIN, once the cause is put right, lases it; good jobs
// of every code type pass; simulate mode checks too. And the confirm
// screen's module size with its amber warning, which never stops the lase.

#include "support/cycle_fixture.h"

#include "app/program_info.h"

#include <QFileInfo>
#include <functional>

using testing_support::write_file;

namespace {

const QString NEW_PART = QStringLiteral("▶   NEW PART(S)");
const QString YES = QStringLiteral("YES — LASE IT");

// A LightBurn project: a filled "Logo" layer (index 0), a "QR" layer
// (index 1) and the shapes given.
QByteArray project(const QString& shapes, const QString& qr_layer_extra = {})
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.03\" FormatVersion=\"1\">\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"0\"/>\n"
                           "        <name Value=\"Logo\"/>\n    </CutSetting>\n"
                           "    <CutSetting type=\"Scan\">\n        <index Value=\"1\"/>\n"
                           "        <name Value=\"QR\"/>\n") +
            qr_layer_extra + QStringLiteral("    </CutSetting>\n") + shapes +
            QStringLiteral("</LightBurnProject>\n"))
        .toUtf8();
}

// A rectangle on layer `layer`, w × h mm, placed by `xform`.
QString rect(int layer, const QString& w, const QString& h, const QString& xform)
{
    return QStringLiteral("    <Shape Type=\"Rect\" CutIndex=\"%1\" W=\"%2\" H=\"%3\" Cr=\"0\">\n"
                          "        <XForm>%4</XForm>\n    </Shape>\n")
        .arg(layer)
        .arg(w, h, xform);
}

// One 10 mm QR spot at (40, 30).
const QString SPOT = rect(1, "10", "10", "1 0 0 1 40 30");

// The spot turned by 30° inside a scaled, moved group, beside a logo and a
// serial text: a program that must pass.
QByteArray turned_program()
{
    return project(QStringLiteral("    <Shape Type=\"Group\" CutIndex=\"0\">\n"
                                  "        <XForm>1.2 0 0 1.2 5 -3</XForm>\n        <Children>\n") +
                   rect(1, "8", "8", "0.866025 0.5 -0.5 0.866025 30 30") + rect(0, "6", "3", "1 0 0 1 50 30") +
                   QStringLiteral("            <Shape Type=\"Text\" CutIndex=\"0\" Str=\"SN {SERIAL}\" H=\"2\" "
                                  "Font=\"Arial\">\n                <XForm>1 0 0 1 30 20</XForm>\n"
                                  "            </Shape>\n        </Children>\n    </Shape>\n"));
}

} // namespace

class SelfCheckTest : public CycleTest {
protected:
    QString program_path() const { return path("programs/Plate.lbrn2"); }

    // Writes programs/Plate.lbrn2 (the current program, once chosen).
    void put_program(const QByteArray& data)
    {
        QDir(home.path()).mkpath("programs");
        write_file(program_path(), data);
    }

    // A station on a running stand-in, an operator signed in, the heartbeat
    // off (its pings would mix with the commands looked at).
    void start_on_standin()
    {
        ASSERT_TRUE(standin->start(0.2));
        start_station();
        sign_in_operator();
        ASSERT_TRUE(wait_for([&] { return pill() == "●  LIGHTBURN READY"; }, 20000)) << pill().toStdString();
        st->supervisor().heartbeat_timer()->stop();
    }

    // The commands the stand-in got that would load, select or run a job.
    QStringList job_commands() const
    {
        QStringList out;
        for (const QString& c : standin->commands())
            if (c.startsWith("FORCELOAD") || c.startsWith("LOADFILE") || c.startsWith("LASER:") || c == "START")
                out << c;
        return out;
    }

    QString job_of(const QString& serial) const { return path("jobs/" + serial + ".lbrn2"); }
};

TEST_F(SelfCheckTest, AJobThatWouldNotScanIsNeverSentAndTryAgainLasesItOnceRight)
{
    start_on_standin();
    const auto use_program = [&](const QByteArray& data) {
        put_program(data);
        Program(program_path()).set_device("Fiber 300");
        session().set_program(Program(program_path()));
    };
    struct Case {
        const char* what;
        std::function<void()> break_it;
        QString message;
        std::function<void()> fix;   // put right while the banner shows
    };
    const Case cases[] = {
        {"a Quick Serialize code of no size", [&] { ctx().settings().put("qr.size_mm", 0); },
         "The Quick Serialize code is drawn at no size", [&] { ctx().settings().put("qr.size_mm", 5); }},
        {"a program's spot squashed flat", [&] { use_program(project(rect(1, "10", "0.0001", "1 0 0 1 40 30"))); },
         "The code at spot 1 on layer QR is drawn at no size", [&] { put_program(project(SPOT)); }},
        {"a program's spot squashed to nothing by its group",
         [&] {
             use_program(project(QStringLiteral("    <Shape Type=\"Group\" CutIndex=\"1\">\n"
                                                "        <XForm>0 0 0 0 0 0</XForm>\n        <Children>\n") +
                                 SPOT + QStringLiteral("        </Children>\n    </Shape>\n")));
         },
         "The code at spot 1 on layer QR is drawn at no size", [&] { put_program(project(SPOT)); }},
        {"a program's logo marked over its code",
         [&] { use_program(project(SPOT + rect(0, "12", "12", "1 0 0 1 41 30"))); },
         "The code at spot 1 on layer QR does not read: marks of layer Logo reach into its quiet zone",
         [&] { put_program(project(SPOT + rect(0, "12", "12", "1 0 0 1 60 30"))); }},
        {"a program's code layer switched off",
         [&] { use_program(project(SPOT, QStringLiteral("        <doOutput Value=\"0\"/>\n"))); },
         "The code at spot 1 on layer QR is on layer QR, whose output is off: it would not be marked",
         [&] { put_program(project(SPOT)); }},
        {"a program's spot squashed to 2 % of its width",
         [&] { use_program(project(rect(1, "10", "10", "0.02 0 0 1 40 30"))); },
         "The code at spot 1 on layer QR is stretched 50:1", [&] { put_program(project(SPOT)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session().set_program(std::nullopt);
        c.break_it();
        st->show_home();
        gui::settle();
        ASSERT_TRUE(click(NEW_PART));
        ASSERT_TRUE(st->cycle().serial().has_value());
        const QString s = *st->cycle().serial();
        standin->clear_log();

        ASSERT_TRUE(click(YES));
        ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); })) << title().toStdString();
        // The operator's sentence, without the error's kind before it.
        EXPECT_EQ(text_of("banner_message"), c.message);
        EXPECT_EQ(stage_buttons(), (QStringList{"TRY AGAIN", "HOME"}));
        EXPECT_EQ(part(s).status, "RESERVED");
        EXPECT_FALSE(st->cycle().lasing());
        EXPECT_EQ(job_commands(), QStringList{});
        EXPECT_TRUE(log().contains("Shown to operator: " + c.message));

        // Put right (a setting, the program's file read again at the lase):
        // TRY AGAIN builds the job anew, checks it and lases the same part.
        c.fix();
        ASSERT_TRUE(click("TRY AGAIN"));
        ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << title().toStdString();
        EXPECT_EQ(*st->cycle().serial(), s);
        EXPECT_EQ(part(s).status, "LASED");
        const QStringList program_first = session().program() ? QStringList{"LASER:Fiber 300"} : QStringList{};
        const QStringList loaded{"FORCELOAD:" + job_of(s), "START"};
        EXPECT_EQ(job_commands(), program_first + loaded);
        ASSERT_TRUE(click("LASER DONE  →  TEST PART"));
        scan(s);
        EXPECT_EQ(part(s).status, "PASS");
    }
}

TEST_F(SelfCheckTest, GoodJobsOfEveryCodeTypePassTheCheck)
{
    start_on_standin();
    put_program(turned_program());
    for (const char* type : {"qr", "micro", "datamatrix", "text"}) {
        for (const bool with_program : {false, true}) {
            SCOPED_TRACE(std::string(type) + (with_program ? " in a program" : " Quick Serialize"));
            ctx().settings().put("qr.type", type);
            if (with_program)
                session().set_program(Program(program_path()));
            else
                session().set_program(std::nullopt);
            st->show_home();
            gui::settle();
            ASSERT_TRUE(click(NEW_PART));
            const QString s = *st->cycle().serial();
            standin->clear_log();
            ASSERT_TRUE(click(YES));
            ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; })) << text_of("banner_message").toStdString();
            EXPECT_EQ(part(s).status, "LASED");
            EXPECT_EQ(job_commands(), (QStringList{"FORCELOAD:" + job_of(s), "START"}));
            st->cycle().drop();
        }
    }
}

TEST_F(SelfCheckTest, SimulateModeChecksTheJobAndWarnsOfSmallModulesToo)
{
    ASSERT_TRUE(standin->start(0.2));
    cfg["simulate"] = true;
    cfg["qr"]["size_mm"] = 2;
    start_station();
    sign_in_operator();
    standin->clear_log();

    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    EXPECT_EQ(text_of("module_warning"), "Module 0.10 mm is below 0.15 mm:\na scanner may not read this code");

    ctx().settings().put("qr.size_mm", 0);
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return shows("SOMETHING NEEDS ATTENTION"); }, 5000)) << title().toStdString();
    EXPECT_EQ(text_of("banner_message"), "The Quick Serialize code is drawn at no size");
    EXPECT_EQ(part(s).status, "RESERVED");

    ctx().settings().put("qr.size_mm", 2);
    ASSERT_TRUE(click("TRY AGAIN"));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << title().toStdString();
    EXPECT_EQ(part(s).status, "LASED");
    EXPECT_TRUE(standin->commands().isEmpty()) << standin->commands().join(" | ").toStdString();
}

TEST_F(SelfCheckTest, ConfirmShowsTheModuleSizeAndWarnsInAmberWithoutStoppingTheLase)
{
    cfg["simulate"] = true;
    start_station();
    sign_in_operator();
    // Two spots, the second the smaller (3 mm).
    put_program(project(SPOT + rect(1, "3", "4", "1 0 0 1 70 30")));
    const QString warning = QStringLiteral("Module %1 is below %2:\na scanner may not read this code");
    struct Case {
        const char* what;
        std::function<void()> set;
        QString module;    // the MODULE row; empty: none
        QString warning;   // empty: none
    };
    // A QVR serial makes a 21-module QR Code, a 14-module Data Matrix.
    const Case cases[] = {
        {"the default 5 mm code", [] {}, "0.24 mm  ·  5 mm / 21 modules", ""},
        {"a tiny code", [&] { ctx().settings().put("qr.size_mm", 2.5); }, "0.12 mm  ·  2.5 mm / 21 modules",
         warning.arg("0.12 mm", "0.15 mm")},
        {"a higher minimum", [&] { ctx().settings().put("qr.min_module_mm", 0.3); }, "0.24 mm  ·  5 mm / 21 modules",
         warning.arg("0.24 mm", "0.30 mm")},
        {"the nudge's scale", [&] { st->cycle().set_nudge_source([] { return Nudge{0.0, 0.0, 0.5, {}}; }); },
         "0.12 mm  ·  2.5 mm / 21 modules", warning.arg("0.12 mm", "0.15 mm")},
        {"a program's smallest spot", [&] { session().set_program(Program(program_path())); },
         "0.14 mm  ·  spot 2, 3 mm / 21 modules", warning.arg("0.14 mm (spot 2)", "0.15 mm")},
        {"a program's spot squashed to 2 % of its width, the module counted across",
         [&] {
             put_program(project(rect(1, "10", "10", "0.02 0 0 1 40 30")));
             session().set_program(Program(program_path()));
         },
         "0.01 mm  ·  spot 1, 0.2 mm / 21 modules", warning.arg("0.01 mm (spot 1)", "0.15 mm")},
        {"a Data Matrix", [&] { ctx().settings().put("qr.type", "datamatrix"); }, "0.36 mm  ·  5 mm / 14 modules", ""},
        {"text, which has no modules", [&] { ctx().settings().put("qr.type", "text"); }, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx().settings().put("qr.size_mm", 5);
        ctx().settings().put("qr.min_module_mm", 0.15);
        ctx().settings().put("qr.type", "qr");
        st->cycle().set_nudge_source([&] { return st->redlight().nudge_now(); });
        session().set_program(std::nullopt);
        c.set();
        st->show_home();
        gui::settle();
        ASSERT_TRUE(click(NEW_PART));
        EXPECT_EQ(text_of("row_module"), c.module);
        EXPECT_EQ(text_of("module_warning"), c.warning);
        if (auto* w = stage()->findChild<QLabel*>("module_warning")) {
            EXPECT_EQ(w->palette().color(QPalette::WindowText), pal::AMBER);
        }
        EXPECT_EQ(stage_buttons().mid(0, 2), (QStringList{YES, "NO"}));
        ASSERT_TRUE(click("NO"));
    }

    // A warning never stops the part: YES lases it as ever.
    ctx().settings().put("qr.type", "qr");
    ctx().settings().put("qr.size_mm", 1);
    ASSERT_TRUE(click(NEW_PART));
    const QString s = *st->cycle().serial();
    EXPECT_FALSE(text_of("module_warning").isEmpty());
    ASSERT_TRUE(click(YES));
    ASSERT_TRUE(wait_for([&] { return title() == "✓  COMPLETED"; }, 5000)) << text_of("banner_message").toStdString();
    EXPECT_EQ(part(s).status, "LASED");
}
