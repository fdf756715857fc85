/*
 * Shows the program list beside the settings of the selected choice and builds the whole body anew
 * when the selection or the page changes. The controls and pages know the screen through setup_,
 * whose show, refresh, open_format and confirm_delete callbacks end in build(), while back runs
 * the caller's function. selected_ ties the two sides together: empty for Quick Serialize,
 * otherwise a program's path.
 */
#include "app/screens/setup.h"

#include "app/context.h"
#include "app/program_info.h"
#include "app/screens/setup_controls.h"
#include "app/screens/setup_format.h"
#include "app/screens/setup_pages.h"
#include "common/log.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>

namespace {

// A button of the program list: its text left-aligned, cut with "…" when
// the name is longer than the column; the accessible name keeps it whole.
class ListButton : public FlatButton {
public:
    using FlatButton::FlatButton;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        const ButtonStyle s = button_style();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool hot = underMouse() || isDown();
        p.setPen(Qt::NoPen);
        // A style without a valid hover colour keeps its fill under the mouse.
        p.setBrush(hot && s.hover.isValid() ? s.hover : s.fill);
        p.drawRoundedRect(rect(), s.radius, s.radius);
        p.setPen(s.text);
        p.setFont(font());
        // A third of the height, in whole pixels: a button 46 high leaves 15 free at each end, and
        // the name is cut to what remains.
        const int pad = height() / 3;
        const QRect r = rect().adjusted(pad, 0, -pad, 0);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
        Q_UNUSED(e);
    }
};

// Compares absolute paths as text, so a file reached through a symbolic link counts as a different
// one. An empty a matches nothing.
bool same_file(const QString& a, const QString& b)
{
    return !a.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

QScrollArea* bare_scroll(QWidget* parent, QWidget* content, Kit& kit)
{
    return setup_ui::scroll_area(parent, content, kit);
}

} // namespace

// The whole list is tried by path before any name is, so a matching path wins over an earlier
// program with a matching name. "Tag" finds "Tag.lbrn2". A wanted that matches nothing comes back
// as it is and may not exist, which selection_page has to cope with.
QString resolve_program(const QStringList& programs, const QString& wanted)
{
    for (const QString& p : programs)
        if (same_file(p, wanted)) return p;
    for (const QString& p : programs)
        if (QFileInfo(p).completeBaseName() == wanted) return p;
    return wanted;
}

SetupScreen::SetupScreen(const ScreenEnv& env, std::optional<QString> selected, std::function<void()> back)
    : Screen(env),
      setup_{ctx(), kit(), nav(), lightburn(), {}, {}, {}, {}, {}},
      back_(std::move(back))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The callbacks have to be in place before the first build(): controls made there copy setup_
    // into their handlers, and a copy taken earlier would hold empty functions.
    setup_.show = [this](const std::optional<QString>& s) { build(s, Page::Selection); };
    setup_.refresh = [this] { build(selected_, Page::Selection); };
    setup_.back = [this] { back_(); };
    setup_.open_format = [this] { build(selected_, Page::Format); };
    setup_.confirm_delete = [this](const QString& path) {
        // Kept besides the selection because build() opens this exact path for the delete page,
        // not the resolved one.
        delete_path_ = path;
        build(path, Page::Delete);
    };
    build(selected, Page::Selection);
}

void SetupScreen::build(const std::optional<QString>& selected, Page page)
{
    // Read from the folder on each build, so a program just added or deleted shows at once.
    const QStringList programs = list_programs(ctx().paths().programs);
    if (selected) {
        // An empty string is a real choice here, Quick Serialize, and differs from no value, which
        // falls through to the defaults below.
        selected_ = selected->isEmpty() ? QString() : resolve_program(programs, *selected);
    } else if (const auto& current = ctx().session().program()) {
        selected_ = current->path();
    } else {
        selected_ = programs.isEmpty() ? QString() : programs.first();
    }

    // Null on the first build. Later builds are often started by a control inside the very body
    // being replaced.
    QWidget* old = body_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    discard(old);

    // The delete page takes the whole body, without the program list beside it.
    if (page == Page::Delete) {
        auto* col = new QVBoxLayout(body_);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(delete_program_page(body_, setup_, Program(delete_path_)));
        return;
    }

    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(px(26), px(22), px(26), px(22));
    row->setSpacing(px(22));
    row->addWidget(left_column(body_, programs));
    auto* right = new RoundPanel(body_, pal::PANEL_2, px(16));
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QStackedWidget(right);
    stack->setObjectName(QStringLiteral("setup_pages"));
    rl->addWidget(stack);
    row->addWidget(right, 1);
    // The selection page is at index 0 in either case; the format page, when asked for, comes
    // second, hence index 1 below.
    stack->addWidget(selection_page(stack));
    if (page == Page::Format) {
        auto* format = new SerialFormatPage(stack, setup_);
        stack->addWidget(bare_scroll(stack, format, kit()));
        stack->setCurrentIndex(1);
    }
}

QWidget* SetupScreen::left_column(QWidget* parent, const QStringList& programs)
{
    auto* left = new QWidget(parent);
    left->setFixedWidth(px(300));
    auto* col = new QVBoxLayout(left);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(kit().label(left, QStringLiteral("WHICH PROGRAM ARE WE RUNNING?"), 13, Weight::Bold, pal::RED));
    col->addSpacing(px(8));

    auto* list = new QWidget();
    auto* lc = new QVBoxLayout(list);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(px(3));
    auto choice = [&](const QString& text, const QString& path) {
        // An exact comparison, which is why build() turns a passed selection into the list's own
        // spelling of the path. Quick Serialize has the empty path.
        const bool on = path == selected_;
        const ButtonStyle s =
            ButtonStyle::filled(on ? pal::RED : pal::PANEL_2, on ? pal::RED_DARK : pal::EDGE, pal::TEXT, px(12));
        auto* b = new ListButton(text, s, kit().font(16, Weight::Bold), list);
        b->setFixedHeight(px(46));
        // The name is cut to the column, never the column widened to the name.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setMinimumWidth(0);
        b->setToolTip(text);
        on_click(b, [this, path] { setup_.show(path); });
        lc->addWidget(b);
    };
    choice(QStringLiteral("Quick Serialize (built-in)"), QString());
    for (const QString& p : programs) choice(QFileInfo(p).completeBaseName(), p);
    lc->addStretch(1);
    auto* area = bare_scroll(left, list, kit());
    // At a scale of 1, four rows of 46 with gaps of 3 come to 193, so a fifth makes the list
    // scroll.
    area->setFixedHeight(px(200));
    col->addWidget(area);

    col->addSpacing(px(8));
    col->addWidget(kit().ghost_button(left, QStringLiteral("+  ADD PROGRAM"), [this] { add_program(); }, 290, 48));
    col->addSpacing(px(18));
    setup_ui::code_type_controls(left, col, setup_);
    setup_ui::lightburn_location(left, col, setup_);
    col->addStretch(1);
    return left;
}

QWidget* SetupScreen::selection_page(QWidget* parent)
{
    // The page is made without a parent because the scroll area takes it over.
    if (selected_.isEmpty()) return bare_scroll(parent, quick_serialize_page(nullptr, setup_), kit());
    // A program that cannot be opened gives a page with the error instead of ending the build, so
    // the list stays usable and another can be picked.
    try {
        return program_page(parent, setup_, Program(selected_));
    } catch (const std::exception& e) {
        auto* page = new QWidget(parent);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(px(24), px(24), px(24), px(24));
        auto* l = kit().wrapped_label(page,
                                      QStringLiteral("Could not open this program:\n") + QString::fromUtf8(e.what()),
                                      16, 600, Weight::Normal, pal::RED, Qt::AlignLeft);
        l->setObjectName(QStringLiteral("program_error"));
        col->addWidget(l);
        col->addStretch(1);
        return page;
    }
}

void SetupScreen::add_program()
{
    const QString picked = setup_ui::pick(this, {QStringLiteral("Choose a LightBurn program"), QString(),
                                                 QStringLiteral("LightBurn project (*.lbrn2)"), false});
    // Comes before the check for an empty pick, so it also runs when the dialog was cancelled.
    nav().take_front();
    if (picked.isEmpty()) return;
    QString dest;
    try {
        dest = add_program_file(picked, ctx().paths().programs);
    } catch (const std::exception& e) {
        nav().error_banner(QStringLiteral("Could not add ") + QFileInfo(picked).fileName() + QStringLiteral(": ") +
                           QString::fromUtf8(e.what()));
        return;
    }
    slog::info("Program added: %s", dest);
    // Shows the copy in the programs folder, not the picked file. This selects it for viewing and
    // does not make it the current program.
    setup_.show(dest);
}
