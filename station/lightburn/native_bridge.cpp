/*
 * Carries log lines and exceptions out of the desktop code into the station's own types,
 * converting text to QString where the station wants it.
 */
#include "lightburn/native_bridge.h"

#include "common/log.h"
#include "lightburn/keys.h"
#include "lightburn/lightburn.h"

LogSink station_log_sink()
{
    return [](LogLevel level, const std::string& line) {
        slog::write(level == LogLevel::Warning ? slog::Level::Warning : slog::Level::Info, qtext(line));
    };
}

void with_station_errors(const std::function<void()>& fn)
{
    // Exceptions of other types pass through unchanged.
    try {
        fn();
    } catch (const HotkeyError& e) {
        throw ValueError(std::string(e.what()));
    } catch (const std::invalid_argument& e) {
        throw ValueError(std::string(e.what()));
    } catch (const DesktopError& e) {
        throw LightBurnError(qtext(e.what()));
    }
}
