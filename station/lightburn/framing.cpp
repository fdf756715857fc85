/*
 * Connects the station's Qt side to the Qt-free FrameControl. Calls convert their QString
 * arguments to UTF-8 and run inside with_station_errors; FrameControl then works the windows
 * through Seam, which converts the text back for LightBurnWindows. framing_keys gathers the
 * hotkeys and button names from the settings for the overloads that take FramingKeys.
 */
#include "lightburn/framing.h"

#include "config/config.h"
#include "lightburn/keys.h"
#include "lightburn/native_bridge.h"

namespace {

// A value that is not text, or is only spaces, comes back empty, which framing_keys takes as not
// set.
QString text_setting(const json& cfg, std::string_view dotted)
{
    const json v = config::get(cfg, dotted);
    return v.is_string() ? qtext(v.get<std::string>()).trimmed() : QString();
}

ModeButtons to_native(const ModeButtonNames& names)
{
    ModeButtons out;
    for (auto it = names.begin(); it != names.end(); ++it) out[utf8(it.key())] = utf8(it.value());
    return out;
}

} // namespace

// FrameControl's desktop: the station's LightBurnWindows.
class LightBurnFraming::Seam : public FramingDesktop {
public:
    explicit Seam(LightBurnWindows& w) : windows_(w) {}
    void press(const std::string& combo) override { windows_.press(qtext(combo)); }
    void press_in_framing_window(const std::string& combo) override
    {
        windows_.press_in_framing_window(qtext(combo));
    }
    bool click_mode_button(const std::string& name) override { return windows_.click_button(qtext(name)); }
    bool stop_framing_windows() override { return windows_.stop_framing(); }
    bool stop_without_key() const override { return windows_.stop_without_key(); }

private:
    // Not owned: the windows object must outlive the LightBurnFraming built on it.
    LightBurnWindows& windows_;
};

const QStringList LightBurnFraming::FRAME_MODES = {QStringLiteral("bounds"), QStringLiteral("hull"),
                                                   QStringLiteral("contour")};

FramingKeys framing_keys(const json& cfg)
{
    FramingKeys keys;
    const QString start = text_setting(cfg, "redlight.start");
    keys.start = start.isEmpty() ? QStringLiteral("alt+r") : start;
    keys.next = text_setting(cfg, "redlight.next_mode");
    if (keys.next.isEmpty()) keys.next = QStringLiteral("f1");
    // No stop key of its own: the frame key stops it too, else Esc.
    keys.stop = text_setting(cfg, "redlight.stop");
    // Takes the start key as set, not keys.start with its default. With both settings blank,
    // framing starts with alt+r but the stop key becomes escape.
    if (keys.stop.isEmpty()) keys.stop = start;
    if (keys.stop.isEmpty()) keys.stop = QStringLiteral("escape");
    const json buttons = config::get(cfg, "redlight.mode_buttons");
    // Entries that are not text are left out; FrameControl then uses the mode's own name, so hull
    // is clicked as "Hull".
    if (buttons.is_object())
        for (auto it = buttons.begin(); it != buttons.end(); ++it)
            if (it.value().is_string()) keys.buttons[qtext(it.key())] = qtext(it.value().get<std::string>());
    return keys;
}

void check_key_sequence(const QString& seq)
{
    // Parsed only for the error a bad sequence raises; the result is dropped and no key is
    // pressed.
    with_station_errors([&] { parse_sequence(utf8(seq)); });
}

// control_ keeps a reference to *seam_, so seam_ must be built first. Members are built in the
// order the class declares them, not in the order written here, so that order must stay.
LightBurnFraming::LightBurnFraming(LightBurnWindows& windows)
    : seam_(std::make_unique<Seam>(windows)), control_(std::make_unique<FrameControl>(*seam_, station_log_sink()))
{
}

// Defined here because deleting a Seam needs its full definition, which only this file has.
LightBurnFraming::~LightBurnFraming() = default;

void LightBurnFraming::start_framing(const QString& mode, const QString& start_key, const QString& next_key,
                                     const ModeButtonNames& names)
{
    with_station_errors(
        [&] { control_->start_framing(utf8(mode), utf8(start_key), utf8(next_key), to_native(names)); });
}

void LightBurnFraming::set_frame_mode(const QString& mode, const QString& next_key, const ModeButtonNames& names)
{
    with_station_errors([&] { control_->set_frame_mode(utf8(mode), utf8(next_key), to_native(names)); });
}

void LightBurnFraming::stop_framing(const QString& fallback_key)
{
    with_station_errors([&] { control_->stop_framing(utf8(fallback_key)); });
}

void LightBurnFraming::start_framing(const QString& mode, const FramingKeys& keys)
{
    // keys.stop is not used for starting; a caller passes it to stop_framing itself.
    start_framing(mode, keys.start, keys.next, keys.buttons);
}

void LightBurnFraming::set_frame_mode(const QString& mode, const FramingKeys& keys)
{
    set_frame_mode(mode, keys.next, keys.buttons);
}

std::optional<QString> LightBurnFraming::frame_mode() const
{
    const auto mode = control_->frame_mode();
    return mode ? std::optional<QString>(qtext(*mode)) : std::nullopt;
}

bool LightBurnFraming::click_works() const { return control_->click_works(); }
