#pragma once
// The red light (LightBurn's framing) as the station's screens use it. The
// LightBurn link owns one LightBurnFraming (LightBurn::framing()) and
// forwards start_framing, set_frame_mode and stop_framing to it.
//
// For the red-light screen, all from worker threads (each call blocks for up
// to several seconds; at most one start or mode switch at a time, a stop may
// run beside it):
//
//   const FramingKeys keys = framing_keys(cfg);       // on the UI thread
//   lb->start_framing("bounds", keys);                // turn it on in a mode
//   lb->set_frame_mode("contour", keys);              // switch while it runs
//   lb->stop_framing(keys.stop);                      // stop it
//
// Failures are ValueError (bad key text in the settings: the parser's
// message, nothing pressed) or LightBurnError (LightBurn's window missing,
// keys unsupported on this desktop, osascript past its time-out); their
// message is for the operator. Whether the red light is on is the screen's
// to track; frame_mode() is the mode LightBurn is believed to be in.
//
// check_key_sequence checks an operator's stop key before it is saved.

#include "common/json_file.h"
#include "lightburn/frame_control.h"
#include "lightburn/platform.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Mode ("bounds", "hull", "contour") to the name of LightBurn's button.
using ModeButtonNames = QMap<QString, QString>;

// The red light's keys and buttons from the settings' redlight section.
struct FramingKeys {
    QString start;           // redlight.start, or alt+r when empty
    QString next;            // redlight.next_mode, or f1 when empty
    QString stop;            // redlight.stop, else redlight.start, else escape
    ModeButtonNames buttons; // redlight.mode_buttons (text entries only)
};
FramingKeys framing_keys(const json& cfg);

// Throws ValueError with the parser's message when seq isn't a key sequence.
void check_key_sequence(const QString& seq);

class LightBurnFraming {
public:
    // bounds, hull, contour: the order of LightBurn's next-mode key.
    static const QStringList FRAME_MODES;

    explicit LightBurnFraming(LightBurnWindows& windows);
    ~LightBurnFraming();
    LightBurnFraming(const LightBurnFraming&) = delete;
    LightBurnFraming& operator=(const LightBurnFraming&) = delete;

    // Presses start_key (a hotkey or sequence), then set_frame_mode.
    void start_framing(const QString& mode, const QString& start_key = QStringLiteral("alt+r"),
                       const QString& next_key = QStringLiteral("f1"), const ModeButtonNames& names = {});
    // Clicks the mode's button while clicks work; after the first failed
    // click, presses next_key in the Live Framing window as often as the
    // modes lie apart. frame_mode() keeps its value when this fails.
    void set_frame_mode(const QString& mode, const QString& next_key = QStringLiteral("f1"),
                        const ModeButtonNames& names = {});
    // Windows: Esc in the framing window (closed when it stays open); none
    // open counts as off. macOS: Esc by script, else fallback_key. Other
    // desktops: fallback_key, which fails there.
    void stop_framing(const QString& fallback_key = QStringLiteral("escape"));

    // The same with the settings' keys.
    void start_framing(const QString& mode, const FramingKeys& keys);
    void set_frame_mode(const QString& mode, const FramingKeys& keys);

    std::optional<QString> frame_mode() const;
    bool click_works() const;

private:
    class Seam;
    std::unique_ptr<Seam> seam_;
    std::unique_ptr<FrameControl> control_;
};
