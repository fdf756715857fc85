#pragma once
// The window's fixed frame around the stage: the header (logos, titles, the
// client logo, the day's counts, the LightBurn pill, the operator's name,
// ADMIN, Log out, Exit), the glow line, the notice line for lases that
// failed after the operator moved on, RECENT PARTS and the footer. The
// buttons call the actions they are given; the frame holds no state of its
// own beyond its widgets.

#include "app/kit.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QWidget;
class SerialDB;

// The shell's widgets (tests look at them; screens never do).
struct ShellParts {
    RoundPanel* header = nullptr;
    RoundPanel* stage = nullptr;
    QWidget* recent_box = nullptr;
    QLabel* stats = nullptr;
    QLabel* pill = nullptr;
    QLabel* operator_lbl = nullptr;
    FlatButton* admin_btn = nullptr;
    FlatButton* log_out_btn = nullptr;   // shown only while someone is signed in
    QWidget* client_logo_box = nullptr;
    QWidget* notice = nullptr;   // hidden while there is nothing to tell
    QLabel* notice_text = nullptr;
};

// What the frame's buttons do.
struct ShellActions {
    std::function<void()> admin, log_out, quit, clear_recent, show_lightburn, open_log, setup;
};

class Shell {
public:
    // Builds the frame into window (which has no layout yet).
    Shell(QWidget& window, Kit& kit, const QString& brand_name, const ShellActions& actions);

    const ShellParts& parts() const { return parts_; }

    // RECENT PARTS (at most 12, above recent_after) and the day's counts.
    void refresh_side(SerialDB& db, std::int64_t recent_after);
    void set_pill(const QString& text, const QColor& color);
    // The operator's name in the header, ADMIN while the admin is in, and
    // Log out while anyone is.
    void set_operator(const std::optional<QString>& name, bool admin);
    // The client logo from path (none when the file is missing or unreadable).
    void refresh_client_logo(const QString& path);
    // Adds a line to the notice above the stage and shows it; OK clears it.
    void add_notice(const QString& line);
    void clear_notice();

    // The header and its frames and labels toggle the window on a click;
    // buttons keep their own clicks. is_header_click tells such a widget.
    static void bind_header_click(QWidget* w);
    static bool is_header_click(const QObject* o);

private:
    void build_header(QWidget& window, const QString& brand_name);
    QWidget* build_notice(QWidget& window);
    QWidget* build_footer(QWidget& window);

    Kit& kit_;
    ShellActions actions_;
    ShellParts parts_;
    QWidget* admin_gap_ = nullptr;   // the 8 px right of the ADMIN button
};
