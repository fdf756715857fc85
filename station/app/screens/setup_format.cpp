/*
 * Edits a serial format on a draft and stores it only on SAVE FORMAT. The constructor loads the
 * draft from the settings, and build() draws the widgets from it; a change that alters the layout
 * (length, year, way of varying) updates the draft and builds again. Typed characters live in the
 * line edits until read_boxes() copies them into the draft, so code that parses the format or
 * rebuilds calls it first. Edits run update_preview(), which parses the draft and shows sample
 * serials or the reason for refusing; save() repeats those checks before it writes.
 */
#include "app/screens/setup_format.h"

#include "app/context.h"
#include "app/screen.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/run_bg.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>

using setup_ui::set_color;

namespace {

// A settings value as box text. A string comes back without JSON quotes and null as an empty text,
// while the number 7 becomes "7", so boxes and steps stored either way compare alike.
QString box_text(const json& v)
{
    if (v.is_null()) return QString();
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// 1000000 as "1,000,000".
QString grouped(std::uint64_t n)
{
    QString digits = QString::number(n);
    // Works from the right, so an insertion never shifts a position still to come: 1000000 gets
    // its first comma at 4, then one at 1.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits;
}

// 10 to the power k, held at 10^19 for larger k, because that is the last power of ten that fits
// in 64 unsigned bits.
std::uint64_t power_of_ten(int k)
{
    std::uint64_t v = 1;
    for (int i = 0; i < k && i < 19; ++i) v *= 10;
    return v;
}

// Counting never reaches a number at or beyond the format's capacity (the
// register hands out none there), so a start there is refused.
QString start_beyond(std::uint64_t capacity, long long start)
{
    // An empty result means the start is accepted. With three varying boxes the capacity is 1000,
    // so 999 passes and 1000 is refused; a negative start is refused too, tested before the cast
    // to unsigned.
    if (start >= 0 && std::uint64_t(start) < capacity) return QString();
    return QCoreApplication::translate("Setup", "START AT must be below %1: the format has that many numbers.")
        .arg(grouped(capacity));
}

} // namespace

// Brings the stored format into the shape the page relies on: exactly FORMAT_BOXES boxes (extra
// ones dropped, absent ones empty) and a length from 1 to FORMAT_BOXES. The other methods index
// the boxes without checking the size again.
SerialFormatPage::Draft SerialFormatPage::draft_from(const Settings& settings)
{
    Draft d;
    const json boxes = settings.value("serial_format.boxes");
    if (boxes.is_array())
        for (const json& b : boxes) {
            if (d.boxes.size() == FORMAT_BOXES) break;
            d.boxes << box_text(b);
        }
    while (d.boxes.size() < FORMAT_BOXES) d.boxes << QString();
    const json length = settings.value("serial_format.length");
    d.length = length.is_null() ? 10 : int(std::clamp<long long>(json_to_int(length, "length"), 1, FORMAT_BOXES));
    const json vary = settings.serial_vary();
    const QString vary_text = box_text(vary);
    if (vary_text.compare(QLatin1String("random"), Qt::CaseInsensitive) == 0) {
        d.vary = QStringLiteral("Random");
        d.step = 1;
    } else {
        d.step = json_to_int(vary, "vary");
        // The slice holds the fixed steps "1", "2", "5" and "10". A stored 5 selects the choice
        // "5"; a stored 7 selects Custom, with 7 in the STEP field.
        d.vary = VARY_CHOICES.mid(1, 4).contains(vary_text) ? vary_text : QStringLiteral("Custom");
    }
    const json start = settings.serial_start();
    d.start = start.is_null() ? 1 : json_to_int(start, "start");
    return d;
}

SerialFormatPage::SerialFormatPage(QWidget* parent, const SetupEnv& env)
    : QWidget(parent), env_(env), draft_(draft_from(env.ctx.settings()))
{
    // The layout must be installed before build(), which adds the inner widget through layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    build();
}

// Replaces the whole content with new widgets drawn from draft_. Box texts not yet copied by
// read_boxes() are lost here, so handlers read them before calling it. The member pointers to
// boxes, fields and labels are set again along the way, since the old ones belong to the discarded
// widget.
void SerialFormatPage::build()
{
    Kit& kit = env_.kit;
    QWidget* old = inner_;
    inner_ = new QWidget(this);
    layout()->addWidget(inner_);
    discard(old);

    auto* col = new QVBoxLayout(inner_);
    col->setContentsMargins(kit.px(24), kit.px(18), kit.px(24), kit.px(18));
    col->setSpacing(0);
    col->addWidget(kit.label(inner_, QStringLiteral("SERIAL FORMAT"), 34, Weight::Bold));
    col->addSpacing(kit.px(10));
    col->addWidget(kit.label(inner_, QStringLiteral("Code type: Text  —  the serial is engraved as text"), 15,
                             Weight::Normal, pal::RED));
    col->addSpacing(kit.px(14));
    col->addWidget(kit.label(
        inner_,
        QStringLiteral("•  LENGTH: how many boxes the serial uses. Unused boxes are on the LEFT\n"
                       "    (a 7-character serial skips the first 3).\n"
                       "•  Type a letter or number in a box to LOCK it in: the same on every part.\n"
                       "•  Leave a box EMPTY and it VARIES (0–9) from part to part.\n"
                       "•  YEAR: two boxes that always hold the year (26 now, 27 from Jan 1 2027, and so on)."),
        14));

    // LENGTH − n + and the year button.
    col->addSpacing(kit.px(10));
    auto* length_row = new QHBoxLayout();
    length_row->setSpacing(kit.px(8));
    length_row->addWidget(kit.label(inner_, QStringLiteral("LENGTH"), 14, Weight::Bold, pal::MUTED));
    const ButtonStyle minus = ButtonStyle::filled(pal::EDGE, pal::RED_DARK, pal::TEXT, kit.px(8));
    const ButtonStyle plus = ButtonStyle::filled(pal::EDGE, pal::GREEN_DARK, pal::TEXT, kit.px(8));
    // The boxes are read under the old length, before it changes. Going from 7 to 8 the other way
    // round would read the newly used box while it still shows blank, and wipe the character the
    // draft keeps for it.
    auto set_length = [this](int by) {
        read_boxes();
        draft_.length = std::clamp(draft_.length + by, 1, FORMAT_BOXES);
        build();
    };
    length_row->addWidget(kit.styled_button(inner_, QStringLiteral("−"), minus, 22, 44, 40, [set_length] { set_length(-1); }));
    auto* length = kit.label(inner_, QString::number(draft_.length), 24, Weight::Bold);
    length->setObjectName(QStringLiteral("format_length"));
    length->setAlignment(Qt::AlignCenter);
    length->setFixedWidth(kit.px(60));
    length_row->addWidget(length);
    length_row->addWidget(kit.styled_button(inner_, QStringLiteral("+"), plus, 22, 44, 40, [set_length] { set_length(1); }));
    length_row->addSpacing(kit.px(24));
    // Year boxes hidden by a shorter length count as well, which matches toggle_year(): it clears
    // those too.
    const bool has_year = draft_.boxes.contains(YEAR);
    const ButtonStyle year_style = has_year ? ButtonStyle::filled(pal::EDGE, pal::RED_DARK, pal::TEXT, kit.px(8))
                                            : ButtonStyle::filled(pal::AMBER, pal::RED_DARK, Qt::black, kit.px(8));
    length_row->addWidget(kit.styled_button(inner_, has_year ? QStringLiteral("✕  REMOVE YEAR") : QStringLiteral("📅  YEAR (YY)"),
                                            year_style, 14, 170, 40, [this] { toggle_year(); }));
    length_row->addStretch(1);
    col->addLayout(length_row);

    // The ten boxes.
    col->addSpacing(kit.px(10));
    auto* box_row = new QHBoxLayout();
    box_row->setSpacing(kit.px(3));
    // Index of the first box in use: a length of 7 gives 3, so boxes 0 to 2 stay unused on the
    // left.
    const int first = FORMAT_BOXES - draft_.length;
    const QString year = QString::number(QDate::currentDate().year());
    const int years = int(draft_.boxes.count(YEAR));
    // The year's last digits are dealt to the year boxes from left to right: two boxes in 2026
    // show 2 and 6, four show 2026. Boxes beyond the year's own digits show 0.
    const QString year_digits = years <= year.size() ? year.right(years) : year;
    int dealt = 0;
    for (int i = 0; i < FORMAT_BOXES; ++i) {
        const bool used = i >= first;
        const bool is_year = draft_.boxes[i] == YEAR;
        QString digit;
        if (is_year) {
            digit = dealt < year_digits.size() ? QString(year_digits[dealt]) : QStringLiteral("0");
            ++dealt;
        }
        auto* cell = new QVBoxLayout();
        cell->setSpacing(kit.px(2));
        auto* tag = kit.label(inner_, is_year && used ? QStringLiteral("YR") : QString::number(i + 1), 12, Weight::Bold,
                              is_year && used ? pal::AMBER : (used ? pal::MUTED : pal::EDGE));
        tag->setAlignment(Qt::AlignCenter);
        cell->addWidget(tag);
        auto* e = new QLineEdit(inner_);
        e->setFixedSize(kit.px(58), kit.px(70));
        e->setFont(kit.font(32, Weight::Bold, Family::Mono));
        e->setAlignment(Qt::AlignCenter);
        e->setAccessibleName(QStringLiteral("Box %1").arg(i + 1));
        // An unused box looks blank, but the draft keeps its character, which shows again once the
        // length grows back over it.
        e->setText(used ? (is_year ? digit : draft_.boxes[i]) : QString());
        e->setReadOnly(!used || is_year);
        e->setFocusPolicy(!used || is_year ? Qt::NoFocus : Qt::StrongFocus);
        const QColor border = !used ? pal::EDGE : (is_year ? pal::AMBER : pal::RED);
        e->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: %3px solid %4; "
                                        "border-radius: %5px; }")
                             .arg((used ? pal::PANEL_2 : pal::BG).name(), (is_year ? pal::AMBER : pal::TEXT).name())
                             .arg(std::max(1, kit.px(2)))
                             .arg(border.name())
                             .arg(kit.px(8)));
        // textEdited fires for the user's typing only, not for setText(), so the correction made
        // in one_character() does not call it again.
        QObject::connect(e, &QLineEdit::textEdited, this, [this, i] { bg::guarded([&] { one_character(i); }); });
        boxes_[i] = e;
        cell->addWidget(e);
        box_row->addLayout(cell);
    }
    box_row->addStretch(1);
    col->addLayout(box_row);

    // VARY BY.
    col->addSpacing(kit.px(16));
    auto* vary_row = new QHBoxLayout();
    vary_row->setSpacing(kit.px(10));
    vary_row->addWidget(kit.label(inner_, QStringLiteral("VARY BY"), 14, Weight::Bold, pal::MUTED));
    const Segmented::Colors colors{pal::BG, pal::RED, pal::RED_DARK, pal::EDGE, pal::TEXT, pal::WHITE};
    auto* vary = new Segmented(VARY_CHOICES, draft_.vary, colors, kit.font(15, Weight::Bold), kit.px(38), kit.px(8),
                               inner_);
    vary->setObjectName(QStringLiteral("vary_by"));
    // A fixed choice is its own step, so "5" sets 5. Custom leaves the step as the draft has it:
    // after "5" the STEP field opens with 5.
    vary->changed = [this](const QString& v) {
        bg::guarded([&] {
            read_boxes();
            draft_.vary = v;
            if (v == QLatin1String("Random"))
                draft_.step = 1;
            else if (v != QLatin1String("Custom"))
                draft_.step = v.toLongLong();
            build();
        });
    };
    vary_row->addWidget(vary);
    vary_row->addStretch(1);
    col->addLayout(vary_row);

    // Random shows neither field and the fixed steps show no STEP. A null pointer tells numbers()
    // to take the draft's value instead of reading a field of the discarded widget.
    step_ = start_ = nullptr;
    if (draft_.vary != QLatin1String("Random")) {
        col->addSpacing(kit.px(10));
        auto* row = new QHBoxLayout();
        row->setSpacing(kit.px(10));
        auto field = [&](const QString& name, long long v, int width) {
            row->addWidget(kit.label(inner_, name, 14, Weight::Bold, pal::MUTED));
            QLineEdit* e = kit.entry(inner_, width, 38, 17, false, {}, true);
            e->setFont(kit.font(17, Weight::Bold));
            e->setAccessibleName(name);
            e->setText(QString::number(v));
            // Connected after the text is set, because textChanged also fires for setText() and
            // the preview labels of this build do not exist yet.
            QObject::connect(e, &QLineEdit::textChanged, this, [this] { bg::guarded([&] { update_preview(); }); });
            row->addWidget(e);
            row->addSpacing(kit.px(14));
            return e;
        };
        if (draft_.vary == QLatin1String("Custom")) step_ = field(QStringLiteral("STEP"), draft_.step, 80);
        start_ = field(QStringLiteral("START AT"), draft_.start, 110);
        row->addStretch(1);
        col->addLayout(row);
    }

    col->addSpacing(kit.px(16));
    preview_ = kit.label(inner_, QString(), 17, Weight::Bold, pal::GREEN, Family::Mono);
    preview_->setObjectName(QStringLiteral("format_preview"));
    preview_->setAlignment(Qt::AlignCenter);
    col->addWidget(preview_);
    message_ = kit.label(inner_, QString(), 14, Weight::Normal, pal::RED);
    message_->setObjectName(QStringLiteral("format_message"));
    message_->setAlignment(Qt::AlignCenter);
    // Reserves one line while the message is empty, so the buttons below stay in place when a
    // reason appears.
    message_->setMinimumHeight(QFontMetrics(message_->font()).height());
    col->addWidget(message_);
    update_preview();

    col->addSpacing(kit.px(18));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kit.px(14));
    buttons->addStretch(1);
    buttons->addWidget(kit.big_button(inner_, QStringLiteral("SAVE FORMAT"), [this] { save(); }, pal::RED,
                                      pal::RED_DARK, 260, 64, 20));
    buttons->addWidget(kit.ghost_button(inner_, QStringLiteral("BACK"), [this] { env_.refresh(); }, 150, 64));
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addStretch(1);
}

void SerialFormatPage::one_character(int i)
{
    // The character just typed wins (it stands before the cursor); a blank
    // empties the box; letters are upper case.
    QLineEdit* e = boxes_[i];
    const QString held = e->text();
    QString t = held.toUpper();
    // With "A" in the box, typing 7 behind it gives "A7" with the cursor at 2, and typing it in
    // front gives "7A" with the cursor at 1; both leave "7". The clamp keeps the index inside the
    // text.
    if (t.size() > 1) t = t.mid(std::clamp<qsizetype>(e->cursorPosition() - 1, 0, t.size() - 1), 1);
    t = t.trimmed();
    if (t != held) e->setText(t);
    update_preview();
}

// Copies the boxes in use into the draft, at most one upper-case character each. Year boxes are
// skipped because they display a digit, which would otherwise replace the YEAR mark.
void SerialFormatPage::read_boxes()
{
    const int first = FORMAT_BOXES - draft_.length;
    for (int i = first; i < FORMAT_BOXES; ++i) {
        if (draft_.boxes[i] == YEAR || !boxes_[i]) continue;
        draft_.boxes[i] = boxes_[i]->text().trimmed().toUpper().left(1);
    }
}

// The step and start to count with, or none when a field is not a whole number, the step is below
// 1 or the start is negative. Callers may therefore divide by the step and cast both to unsigned.
std::optional<SerialFormatPage::Numbers> SerialFormatPage::numbers() const
{
    long long step = draft_.step, start = draft_.start;
    if (step_) {
        const auto v = num::parse_integer(step_->text());
        if (!v) return std::nullopt;
        step = *v;
    }
    if (start_) {
        const auto v = num::parse_integer(start_->text());
        if (!v) return std::nullopt;
        start = *v;
    }
    if (step < 1 || start < 0) return std::nullopt;
    return Numbers{step, start};
}

void SerialFormatPage::update_preview()
{
    read_boxes();
    const Pattern p = parse_format(draft_.boxes, draft_.length);
    const QString label = format_label(p);
    int k = 0;
    // k counts the positions without a fixed character; each takes a digit, so the format makes
    // 10^k serials.
    for (const auto& pos : p) k += pos ? 0 : 1;
    auto refuse = [&](const QString& why) {
        preview_->setText(label);
        set_color(preview_, pal::RED);
        message_->setText(why);
    };
    if (k == 0) return refuse(QStringLiteral("Leave at least one box empty, or every serial would be the same."));
    // Also removes a reason left by save() or toggle_year(), so it disappears with the next edit.
    message_->clear();
    const std::uint64_t capacity = power_of_ten(k);
    QStringList examples;
    QString method;
    if (draft_.vary == QLatin1String("Random")) {
        for (int i = 0; i < 3; ++i) examples << fill_format(p, secure_below(capacity));
        method = QStringLiteral("random");
    } else {
        const auto n = numbers();
        if (!n) return refuse(QStringLiteral("Step and start must be whole numbers (step 1 or more)."));
        if (const QString why = start_beyond(capacity, n->start); !why.isEmpty()) return refuse(why);
        // The first three numbers counted, those below the capacity (a large
        // step may leave fewer), worked out without overflow.
        const std::uint64_t first = std::uint64_t(n->start), step = std::uint64_t(n->step);
        // The start is already known to be below the capacity, so the subtraction can't wrap. With
        // capacity 100, start 5 and step 40 the quotient is 2 and the samples are 5, 45, 85; with
        // step 60 it is 1, leaving 5 and 65.
        for (std::uint64_t i = 0; i < 3 && i <= (capacity - 1 - first) / step; ++i)
            examples << fill_format(p, first + i * step);
        method = QStringLiteral("counting by %1 from %2").arg(n->step).arg(n->start);
    }
    set_color(preview_, pal::GREEN);
    preview_->setText(label + QStringLiteral("   →   ") + examples.join(QStringLiteral(",  ")) + QStringLiteral(" …\n") +
                      (k > 18 ? QStringLiteral("10^%1").arg(k) : grouped(capacity)) +
                      QStringLiteral(" possible  ·  ") + method);
}

// Removes the year from all boxes if there is one, otherwise puts it into the leftmost two
// adjacent empty boxes in use. Reading the boxes first makes characters just typed count as
// occupied. With a length of 1 the search finds no pair and the message is shown.
void SerialFormatPage::toggle_year()
{
    read_boxes();
    if (draft_.boxes.contains(YEAR)) {
        for (QString& b : draft_.boxes)
            if (b == YEAR) b.clear();
        build();
        return;
    }
    for (int i = FORMAT_BOXES - draft_.length; i + 1 < FORMAT_BOXES; ++i)
        if (draft_.boxes[i].isEmpty() && draft_.boxes[i + 1].isEmpty()) {
            draft_.boxes[i] = draft_.boxes[i + 1] = YEAR;
            build();
            return;
        }
    message_->setText(QStringLiteral("YEAR needs two empty boxes side by side."));
}

// Checks in the order of the preview and returns at the first failure with nothing stored.
void SerialFormatPage::save()
{
    read_boxes();
    const Pattern p = parse_format(draft_.boxes, draft_.length);
    if (format_capacity(p) <= 1) {
        message_->setText(QStringLiteral("Leave at least one box empty, or every serial would be the same."));
        return;
    }
    const bool random = draft_.vary == QLatin1String("Random");
    const auto n = numbers();
    if (!random && !n) {
        message_->setText(QStringLiteral("Step and start must be whole numbers (step 1 or more)."));
        return;
    }
    // The start is stored for Random too, although it isn't used to count there, so it is still
    // known when the format goes back to counting.
    const long long start = n ? n->start : draft_.start;
    if (!random) {
        if (const QString why = start_beyond(format_capacity(p), start); !why.isEmpty()) {
            message_->setText(why);
            return;
        }
    }
    // Unused boxes are stored empty, so characters the draft keeps for hidden boxes don't reach
    // the settings.
    json boxes = json::array();
    for (int i = 0; i < FORMAT_BOXES; ++i)
        boxes.push_back(i >= FORMAT_BOXES - draft_.length ? draft_.boxes[i].toStdString() : std::string());
    // Stored as the text "random" or as a number, the two forms draft_from() tells apart. A Custom
    // step of 5 therefore comes back as the choice "5".
    const json vary = random ? json("random") : json(n->step);
    env_.ctx.settings().save("serial_format", {{"boxes", boxes}, {"length", draft_.length}, {"vary", vary}, {"start", start}});
    slog::info("Serial format %s, vary %s, start %s", format_label(p), QString::fromStdString(random ? "random" : vary.dump()),
               start);
    env_.refresh();
}
