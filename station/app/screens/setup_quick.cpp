// The Quick Serialize page and its bed centre box.

#include "app/screens/setup_pages.h"

#include "app/context.h"
#include "app/screen.h"
#include "app/supervisor.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/values.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstdint>

using setup_ui::set_color;

namespace {

// The field size in the settings is LightBurn's own only when its device was
// found at start-up; otherwise it is the file's (or the default) guess.
bool lightburn_field(const SetupEnv& env)
{
    // The device, its width and its height may each be missing, so each is tested before it is
    // read. A size of 0 counts as unknown too.
    const auto& dev = env.lightburn.device();
    return dev && dev->width && dev->height && *dev->width > 0 && *dev->height > 0;
}

QString size_text(const Settings& s)
{
    // A text has only a height, while a code is square and shows its one size twice: 12 reads "12
    // mm" for a text and "12 × 12 mm" for a code.
    const QString n = Kit::short_number(s.code_size());
    return s.is_text() ? n + QStringLiteral(" mm") : n + QStringLiteral(" × ") + n + QStringLiteral(" mm");
}

QString field_text(const Settings& s)
{
    // A missing side shows as "?", so a field with only its width known reads "110 × ? mm".
    auto n = [](std::optional<double> v) { return v ? Kit::short_number(*v) : QStringLiteral("?"); };
    return n(s.field_width()) + QStringLiteral(" × ") + n(s.field_height()) + QStringLiteral(" mm");
}

// The size box: heading, −, the value, +.
void size_box(QWidget* parent, QVBoxLayout* col, const SetupEnv& env)
{
    // The settings are the only store for the size: each press reads them, saves the new number
    // and draws the label from them again.
    Kit& kit = env.kit;
    Settings& settings = env.ctx.settings();
    QWidget* box = setup_ui::box(parent, kit, pal::PANEL, 10, 16, 12, 6);
    auto* bc = static_cast<QVBoxLayout*>(box->layout());
    bc->addWidget(kit.label(box, settings.is_text() ? QStringLiteral("TEXT HEIGHT") : QStringLiteral("CODE SIZE"), 11,
                            Weight::Bold, pal::MUTED));
    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(6));
    auto* value = kit.label(box, size_text(settings), 18, Weight::Bold);
    value->setObjectName(QStringLiteral("size_value"));
    value->setAlignment(Qt::AlignCenter);
    value->setFixedWidth(kit.px(150));
    // The handler captures env and the label, not the size, so a press always starts from the size
    // in the settings at that moment, even if it was changed elsewhere since the page was drawn.
    auto step = [env, value](double by) {
        Settings& s = env.ctx.settings();
        const bool text = s.is_text();
        // Rounded to one decimal, then held between 3 and 100 mm for a code, or 1 and 100 mm for a
        // text. A code of 3.5 − 1 gives 2.5 and ends at 3, while a text of 3.5 − 1 stays at 2.5.
        const double next = std::clamp(setup_ui::round_even(s.code_size() + by, 1), text ? 1.0 : 3.0, 100.0);
        // Text height and code size are kept under separate keys, so changing one leaves the other
        // as it was. The key and the lower limit above must follow the same is_text answer.
        s.save("qr", {{text ? "text_height_mm" : "size_mm", number_json(next)}});
        slog::info("Quick Serialize size: %s mm", Kit::short_number(next));
        value->setText(size_text(s));
    };
    const ButtonStyle minus = ButtonStyle::filled(pal::EDGE, pal::RED_DARK, pal::TEXT, kit.px(8));
    const ButtonStyle plus = ButtonStyle::filled(pal::EDGE, pal::GREEN_DARK, pal::TEXT, kit.px(8));
    row->addWidget(kit.styled_button(box, QStringLiteral("−"), minus, 22, 34, 38, [step] { step(-1); }));
    row->addWidget(value);
    row->addWidget(kit.styled_button(box, QStringLiteral("+"), plus, 22, 34, 38, [step] { step(1); }));
    row->addStretch(1);
    bc->addLayout(row);
    col->addWidget(box);
}

} // namespace

// Here the settings are changed at once by the size, centre and scan controls, with no step to
// confirm them all. USE THIS PROGRAM only picks what the session runs.
QWidget* quick_serialize_page(QWidget* parent, const SetupEnv& env)
{
    Kit& kit = env.kit;
    Settings& settings = env.ctx.settings();
    auto* page = new QWidget(parent);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(kit.px(24), kit.px(22), kit.px(24), kit.px(24));
    col->setSpacing(0);
    col->addWidget(kit.label(page, QStringLiteral("Quick Serialize (built-in)"), 28, Weight::Bold));
    col->addSpacing(kit.px(4));
    col->addWidget(kit.wrapped_label(
        page,
        QStringLiteral("Just the serial's code, centred on the bed, using the laser settings in config.json.\n\nFor "
                       "anything more (logos, text, rotary), build the job in LightBurn and add it with  + ADD PROGRAM."),
        16, 560, Weight::Normal, pal::MUTED, Qt::AlignLeft));
    col->addSpacing(kit.px(18));
    size_box(page, col, env);
    bed_center_box(page, col, env);
    kit.scan_switch(page, settings.is_text(), settings.scan_test(), [env](bool on) {
        // Saved for the station as a whole; a saved program carries its own scan test switch.
        env.ctx.settings().save("verify", {{"scan_test", on}});
        slog::info("Quick Serialize scan test: %s", on);
    });
    col->addSpacing(kit.px(24));
    col->addWidget(kit.big_button(page, QStringLiteral("USE THIS PROGRAM"), [env] {
        // A session with no program set stands for Quick Serialize, so choosing it means clearing
        // the program.
        env.ctx.session().set_program(std::nullopt);
        slog::info("Program: Quick Serialize");
        env.back();
    }, pal::RED, pal::RED_DARK, 320, 70, 22), 0, Qt::AlignLeft);
    col->addStretch(1);
    return page;
}

// Shows the centre in use, says where it comes from, and lets it be typed or handed back to AUTO.
// The note under the fields is also where a refused entry is explained.
void bed_center_box(QWidget* parent, QVBoxLayout* col, const SetupEnv& env)
{
    Kit& kit = env.kit;
    Settings& settings = env.ctx.settings();
    col->addSpacing(kit.px(14));
    QWidget* box = setup_ui::box(parent, kit, pal::PANEL, 10, 24, 12, 8);
    auto* bc = static_cast<QVBoxLayout*>(box->layout());
    bc->addWidget(kit.label(box, QStringLiteral("BED CENTER (where the code goes)"), 11, Weight::Bold, pal::MUTED));

    const auto [cx, cy] = settings.bed_center();
    auto* row = new QHBoxLayout();
    row->setSpacing(kit.px(8));
    // Adds one letter, field and unit to the row and returns the field, so that SAVE CENTER can
    // read it later. It captures by reference and so may be called only while the box is being
    // built.
    auto coordinate = [&](const QString& letter, double v) {
        row->addWidget(kit.label(box, letter, 16, Weight::Bold));
        QLineEdit* e = kit.entry(box, 90, 38, 17, false, {}, true);
        e->setFont(kit.font(17, Weight::Bold));
        e->setAccessibleName(letter);
        e->setText(Kit::short_number(v));
        row->addWidget(e);
        row->addWidget(kit.label(box, QStringLiteral("mm"), 14, Weight::Normal, pal::MUTED));
        row->addSpacing(kit.px(14));
        return e;
    };
    QLineEdit* x = coordinate(QStringLiteral("X"), cx);
    QLineEdit* y = coordinate(QStringLiteral("Y"), cy);
    row->addStretch(1);
    bc->addLayout(row);

    QString text;
    QColor color = pal::MUTED;
    // Both coordinates must be numbers to count as typed in. AUTO saves null for both, which makes
    // this false again; a single number also gives the AUTO wording.
    const bool typed = settings.value("workspace.center_x").is_number() && settings.value("workspace.center_y").is_number();
    const bool known = lightburn_field(env);
    // Four cases: the centre is typed or AUTO, and the field size is LightBurn's or not. A typed
    // centre is amber, because it stays put when the field changes; AUTO keeps the muted colour
    // set above.
    if (typed && known) {
        text = QStringLiteral("Typed in. AUTO uses the middle of the laser field (") + field_text(settings) +
               QStringLiteral(").");
        color = pal::AMBER;
    } else if (typed) {
        text = QCoreApplication::translate("Setup", "Typed in. The laser field is unknown (LightBurn's device was not "
                                                    "found): make sure the centre is on it. AUTO uses the middle of "
                                                    "the field size in config.json (%1).")
                   .arg(field_text(settings));
        color = pal::AMBER;
    } else if (known) {
        // The device can be read without a test here, since known is true only when there is one.
        const auto& dev = env.lightburn.device();
        text = QStringLiteral("AUTO: middle of LightBurn device '") + dev->name + QStringLiteral("' (") +
               field_text(settings) + QStringLiteral(").");
    } else {
        text = QStringLiteral("AUTO: middle of the field size in config.json (") + field_text(settings) +
               QStringLiteral("). Type the centre if it's different.");
    }
    auto* note = kit.label(box, text, 13, Weight::Normal, color);
    note->setWordWrap(true);
    note->setMaximumWidth(kit.px(520));
    note->setObjectName(QStringLiteral("bed_note"));
    bc->addWidget(note);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kit.px(8));
    buttons->addWidget(kit.small_button(box, QStringLiteral("SAVE CENTER"), [env, x, y, note] {
        // The text is parsed at the press, not while typing, so a half-typed number is never
        // judged or saved.
        const auto vx = num::parse_typed(x->text());
        const auto vy = num::parse_typed(y->text());
        // Puts the reason in the note, in red. Each use returns at once, so a refusal saves
        // nothing and leaves the typed text in the fields to be corrected.
        auto refuse = [note](const QString& why) {
            note->setText(why);
            set_color(note, pal::RED);
        };
        if (!vx || !vy) return refuse(QStringLiteral("Type numbers, e.g. 64.5"));
        const Settings& s = env.ctx.settings();
        // A centre off the laser field would put the code where the laser
        // can't reach; but only LightBurn's own field size says where that
        // is (a default one would refuse a good centre on a larger field).
        const auto fw = s.field_width(), fh = s.field_height();
        // Worked out again at the press rather than taken from the drawing of the page, and
        // stricter: the sizes in the settings must be there and above 0 too, since they are read
        // through the pointers below.
        const bool known = lightburn_field(env) && fw && fh && *fw > 0 && *fh > 0;
        const QString off_field = known ? QStringLiteral("The centre must be on the laser field (") + field_text(s) +
                                              QStringLiteral("): X from 0 to ") + Kit::short_number(*fw) +
                                              QStringLiteral(", Y from 0 to ") + Kit::short_number(*fh) +
                                              QStringLiteral(".")
                                        : QCoreApplication::translate("Setup", "The centre can't be below 0 mm.");
        // The edges count as on the field. With a known field of 110 × 110, X = 110 is accepted
        // and 110.1 refused; with an unknown field only a number below 0 is refused, so X = 900
        // would be saved.
        if (*vx < 0 || *vy < 0 || (known && (*vx > *fw || *vy > *fh))) return refuse(off_field);
        // Both coordinates go into one save, so the settings don't end up with a typed X beside an
        // automatic Y, which the test for a typed centre would not count.
        env.ctx.settings().save("workspace", {{"center_x", number_json(*vx)}, {"center_y", number_json(*vy)}});
        slog::info("Bed center set to %g, %g mm", *vx, *vy);
        env.show(QString(""));
    }, 140, 34, pal::RED, pal::RED_DARK, 13, pal::WHITE));
    buttons->addWidget(kit.small_button(box, QStringLiteral("AUTO"), [env] {
        Settings& s = env.ctx.settings();
        // Null is what marks AUTO. The centre is read back only after the save, so the log gives
        // the one now in use and not the typed one just dropped.
        s.save("workspace", {{"center_x", nullptr}, {"center_y", nullptr}});
        const auto [ax, ay] = s.bed_center();
        slog::info("Bed center: AUTO (%g, %g)", ax, ay);
        env.show(QString(""));
    }, 90, 34, pal::PANEL_2, pal::EDGE, 13));
    buttons->addStretch(1);
    bc->addLayout(buttons);
    col->addWidget(box);
}
