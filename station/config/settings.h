#pragma once
// Settings: a typed view of the settings tree (config.json merged over the
// defaults). Every reader gets its value here, with the fallbacks the file's
// users have always had: a missing key takes its default, and a value of the
// wrong type or null reads as the default too, unless a key says otherwise.
// Settings is a plain value: copy it, and the copy (a worker's job context,
// say) keeps what it was given whatever the screens change later.

#include "common/json_file.h"
#include "serials/formats.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The red light's LightBurn hotkeys and its steps.
struct RedLightKeys {
    QString start;        // starts framing
    QString next_mode;    // switches the framing mode
    QString stop;         // stops framing (the start key when the setting is empty)
    QString stop_setting; // redlight.stop as written (empty: the frame key stops it too)
    QString bounds, hull, contour;   // labels of LightBurn's framing-mode buttons
    double size_step = 1;     // % per SMALLER / BIGGER: above 0, at most 100, else 1
    double custom_step = 2.5; // mm of the custom move step: above 0, else 2.5
};

class Settings {
public:
    // The defaults alone, tied to no file.
    Settings();
    // A loaded tree; save() writes into file (nothing is written when empty).
    explicit Settings(json tree, QString file = {});
    // config::load of path (the app folder's config.json when empty).
    static Settings load(const QString& path = {});

    const json& tree() const { return tree_; }
    const QString& file() const { return file_; }
    void set_file(const QString& file) { file_ = file; }

    // Sets one value in memory only, at a dotted path ("qr.type"); missing
    // objects on the way are made.
    void put(std::string_view dotted, json value);
    // Stores fields (a JSON object) into the object `section`, in memory and
    // at once in the file, keeping everything else the file holds.
    void save(const std::string& section, const json& fields);

    // The raw value at a dotted path, or the default's, or null.
    json value(std::string_view dotted) const;

    // --- The station and its window
    QString brand_name() const;
    QString serial_prefix() const;
    // The password the register gives a new admin login; none when empty.
    std::optional<QString> first_admin_password() const;
    bool simulate() const;
    bool fullscreen() const;
    // Whether the opening splash is shown (splash_seconds not 0 or off).
    bool splash_on() const;
    // The fixed layout factor: a number above 0, at most 10; none = follow
    // the screen (also for text, 0, negative numbers and null).
    std::optional<double> ui_scale() const;
    static constexpr double MAX_UI_SCALE = 10.0;

    // --- LightBurn
    QString lightburn_exe_path() const;
    bool hide_window() const;
    bool uncheck_mark_selected() const;
    // lightburn_template as written (relative paths are the app folder's).
    QString lightburn_template() const;

    // --- The code
    // qr, micro, datamatrix or text; qr when missing or empty.
    QString code_type() const;
    bool is_text() const { return code_type() == QLatin1String("text"); }
    // L, M, Q or H; M when missing or empty.
    QString error_correction() const;
    double size_mm() const;
    double text_height_mm() const;
    // The code's size in mm: the text height for text, else the side.
    double code_size() const { return is_text() ? text_height_mm() : size_mm(); }
    // Quick Serialize asks for a scan after lasing.
    bool scan_test() const;

    // --- The scan check
    // Seconds to wait for a scan; none = without limit (0, null, unreadable).
    std::optional<double> verify_timeout() const;
    // Seconds before the result returns home; 0 = stay.
    int auto_next_seconds() const;

    // --- The bed
    // (x, y) of the bed centre in mm.
    std::pair<double, double> bed_center() const;
    // workspace.width_mm / height_mm read as numbers; none when unreadable.
    std::optional<double> field_width() const;
    std::optional<double> field_height() const;

    // --- Serials
    // The pattern of serial_format (throws ValueError for a bad format).
    Pattern serial_pattern() const;
    json serial_vary() const;
    json serial_start() const;

    // --- The red light
    RedLightKeys redlight() const;

private:
    json tree_;
    QString file_;
};
